// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef ACCESSIBLEAPPENDS_H
#define ACCESSIBLEAPPENDS_H

#include <QAccessible>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QPlainTextEdit;

// What the events pane tells assistive technology about the lines it
// appends: a batch at a time, not an append at a time.
//
// For every insertion Qt tells a screen reader of the text inserted (all of
// it), of the text cursor that moved with it and of the scroll bar that
// followed: three events for each receive slice, each carrying the slice's
// text. Under a trickle of single lines that is three events a line, tens
// of thousands in a flood, which a screen reader works through one by one,
// falling minutes behind the keys the operator presses. While a Hold lives,
// those events of the pane are held back; once a second at most they are
// told as one of each kind that was held: the text inserted since (its last
// MaxTextChars characters, from the start of a line), the cursor where it
// is now, the scroll bar where it stands. A reader that asks for the text
// gets the pane's whole text as ever. What Qt does not tell, nothing tells
// in its place; whatever the operator does to the pane outside the pane's
// own appends is told at once, as Qt tells it.
//
// Nothing is held while no assistive technology listens.
class AccessibleAppends : public QObject
{
public:
    // The shortest time between two batches, and the most text one insert
    // event carries.
    static constexpr int IntervalMs = 1000;
    static constexpr int MaxTextChars = 2000;

    explicit AccessibleAppends(QPlainTextEdit *owner);
    ~AccessibleAppends() override;

    // While one lives, the pane's text, cursor and scroll bar events are
    // held back for the next batch. Holds nest.
    class Hold
    {
    public:
        explicit Hold(AccessibleAppends *appends);
        ~Hold();
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        AccessibleAppends *holder = nullptr;
    };

    // Events held and not yet told.
    bool pending() const { return batch.isActive(); }

private:
    static void handle(QAccessibleEvent *event);
    static void passOn(QAccessibleEvent *event);
    bool take(QAccessibleEvent *event);
    void schedule();
    void tell();

    QPlainTextEdit *pane;
    QTimer batch;
    QElapsedTimer sinceTold;
    // What is held: the first position of the text inserted since the last
    // batch, and which kinds of event came.
    int insertedFrom = 0;
    bool textHeld = false;
    bool cursorHeld = false;
    bool selectionHeld = false;
    bool valueHeld = false;

    // The pane whose Hold is on, how deep, and the update handler that was
    // there before (a test's, say; none in the program).
    static AccessibleAppends *holding;
    static int depth;
    static QAccessible::UpdateHandler previous;
};

#endif // ACCESSIBLEAPPENDS_H
