// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef BENCHCONSOLE_H
#define BENCHCONSOLE_H

#include <QObject>

#include <functional>

#include "testsupport.h"

class QPlainTextEdit;
class QTextDocument;

// What the window benchmarks share: a shown console, its paints, the event
// loop's stalls and the process's memory as it is.
namespace bench {

// Runs the event loop for ms milliseconds.
void pump(int ms);

// CPU time of the calling thread: unlike wall time, it does not grow when
// other processes take the machine's cores.
double threadCpuSeconds();

struct Stall
{
    double wallMs = 0;
    double cpuMs = 0;
};

// Longest gap between the beats of a 5 ms timer while `work` runs and for
// `afterMs` after it: the longest time the event loop was held up, in wall
// time and in this thread's CPU time.
Stall longestStall(const std::function<void()> &work, int afterMs);

// Resident memory and heap in use as they are, without asking the
// allocator to give anything back first.
qint64 residentAsIs();
qint64 heapAsIs();

// Counts the paint events of a widget.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget);
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override;
};

// A shown console window whose start-up connection attempt has run its course.
struct Console
{
    MessageBoxCatcher boxes;
    FMRemote window;
    QPlainTextEdit *pane = nullptr;

    Console();
    QTextDocument *document() const;
    // Resizes the window and waits until the pane has been painted at its new size.
    void resizeBy(int dx, PaintCounter &counter);
};

} // namespace bench

#endif // BENCHCONSOLE_H
