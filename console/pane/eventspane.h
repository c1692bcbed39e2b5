// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef EVENTSPANE_H
#define EVENTSPANE_H

#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>

class AccessibleAppends;

// The events pane: every line the server sends, kept for the whole run.
// To the form and to the meta-object system it is the plain QPlainTextEdit
// (no Q_OBJECT of its own); it reimplements what a long run makes costly.
//
// Where the program was built with Qt's private headers and runs on the
// Qt it was built with, the pane lays out its lines with EventsLayout,
// which keeps a text layout only for the lines on screen; otherwise with
// the stock plain-text layout, which keeps one for every line it has
// measured. Everything the operator sees and does is the same either way.
class EventsPane : public QPlainTextEdit
{
public:
    explicit EventsPane(QWidget *parent = nullptr);
    ~EventsPane() override;

    // The pane's own layout, or null where it uses the stock one.
    QPlainTextDocumentLayout *ownLayout() const { return eventsLayout; }
    // Lines that hold a text layout at the moment; -1 with the stock
    // layout, which cannot tell without making one for every line.
    int blocksWithLayout() const;

    // Whether panes made from now on get their own layout: only where the
    // program was built with Qt's private headers, runs on that very Qt
    // version, and the layout is allowed (tests and benchmarks turn it off
    // to compare with the stock layout).
    static bool ownLayoutAvailable();
    static void setOwnLayoutAllowed(bool allowed);
    // The Qt version the own layout needs: the one it was built with, or
    // null where it was built without Qt's private headers.
    static const char *ownLayoutQtVersion();

    // Appends lines at the end, one paragraph each; a view that follows
    // the newest line goes on following it. A screen reader hears of them
    // a batch at a time (AccessibleAppends).
    void appendLines(const QString &lines);
    // Whether the newest line is in view.
    bool showsEnd() const;

protected:
    // A view that showed the newest line still shows it after a change of
    // size, and after lines were laid out anew (a new font, say).
    void resizeEvent(QResizeEvent *event) override;
    // What the operator does to the view tells whether it follows: some of
    // it (Ctrl+End, a selection scrolling by itself) moves the view without
    // a signal of the scroll bar.
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

    // The selection as plain text, the lines separated by line ends, made
    // when it is asked for. The stock version copies the selection into a
    // document of its own first and offers rich text besides, which for a
    // whole run takes seconds and hundreds of megabytes.
    QMimeData *createMimeDataFromSelection() const override;

private:
    void keepEnd();
    void noteView();
    void alignView();

    // The operator has left the view at the end (or never moved it).
    bool following = true;
    // The block at the top of the view when the scroll bar last moved.
    int topBlock = 0;
    // The view is being put back onto whole pixels.
    bool aligning = false;

    QPlainTextDocumentLayout *eventsLayout = nullptr;
    // Tells a screen reader of appended lines a batch at a time.
    AccessibleAppends *appends = nullptr;
};

// The text of a selection as the stock copy gives it: paragraph, line and
// frame separators become line ends, no-break spaces plain spaces.
QString plainTextOf(const QTextCursor &selection);

#endif // EVENTSPANE_H
