#ifndef XWINDOWS_H
#define XWINDOWS_H

#include <QStringList>

// What a window manager and a keyboard do to the windows on the X display,
// done straight through XCB.

// Sends WM_DELETE_WINDOW to every mapped top-level window that takes part in
// that protocol, the topmost first. 0 when at least one was reached, 3 when
// there was none, 2 without a display.
int closeWindows();

// Waits up to timeoutMs for a mapped top-level window that takes part in
// WM_DELETE_WINDOW, gives it the input focus and types each line into it as
// key presses and releases, each followed by Return. 0 when typed, 3 when no
// window came, 2 without a display, 1 for a character the keyboard map lacks.
int typeLines(const QStringList &lines, int timeoutMs);

#endif // XWINDOWS_H
