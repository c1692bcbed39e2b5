// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "accessibleappends.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

AccessibleAppends *AccessibleAppends::holding = nullptr;
int AccessibleAppends::depth = 0;
QAccessible::UpdateHandler AccessibleAppends::previous = nullptr;

AccessibleAppends::AccessibleAppends(QPlainTextEdit *owner) : QObject(owner), pane(owner)
{
    batch.setSingleShot(true);
    connect(&batch, &QTimer::timeout, this, &AccessibleAppends::tell);
}

AccessibleAppends::~AccessibleAppends()
{
    if (holding == this)
        holding = nullptr;
}

// Qt hands every accessibility event to one update handler, if one is
// installed, instead of to the platform's bridge. For as long as the pane
// holds, this is the handler; it keeps the pane's own events and passes
// every other on, unchanged, to where it would have gone.
AccessibleAppends::Hold::Hold(AccessibleAppends *appends)
{
    if (!appends || !QAccessible::isActive())
        return;
    if (depth > 0 && holding != appends)
        return;
    holder = appends;
    if (depth++ == 0) {
        holding = appends;
        previous = QAccessible::installUpdateHandler(&AccessibleAppends::handle);
    }
}

AccessibleAppends::Hold::~Hold()
{
    if (!holder)
        return;
    if (--depth == 0) {
        QAccessible::installUpdateHandler(previous);
        previous = nullptr;
        holding = nullptr;
    }
}

void AccessibleAppends::handle(QAccessibleEvent *event)
{
    if (holding && holding->take(event))
        return;
    passOn(event);
}

// To the handler that was there before, or else to the platform's bridge,
// which Qt reaches only while no handler is installed. (Qt applies a table's
// model change to its interface before any handler sees the event, and
// would apply it again here; the pane's appends raise no such event.)
void AccessibleAppends::passOn(QAccessibleEvent *event)
{
    if (previous) {
        previous(event);
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&AccessibleAppends::handle);
}

bool AccessibleAppends::take(QAccessibleEvent *event)
{
    const QObject *object = event->object();
    if (!object)
        return false;
    if (object == pane) {
        switch (event->type()) {
        case QAccessible::TextInserted: {
            const int at = static_cast<QAccessibleTextInsertEvent *>(event)->changePosition();
            insertedFrom = textHeld ? qMin(insertedFrom, at) : at;
            textHeld = true;
            break;
        }
        case QAccessible::TextCaretMoved:
            cursorHeld = true;
            break;
        case QAccessible::TextSelectionChanged:
            selectionHeld = true;
            break;
        default:
            return false;
        }
    } else if (object == pane->verticalScrollBar() && event->type() == QAccessible::ValueChanged) {
        valueHeld = true;
    } else {
        return false;
    }
    schedule();
    return true;
}

// The first batch after a quiet spell goes at once (at the next pass of the
// event loop, once the slice is shown); the next no sooner than IntervalMs
// after it.
void AccessibleAppends::schedule()
{
    if (batch.isActive())
        return;
    const qint64 wait = sinceTold.isValid() ? IntervalMs - sinceTold.elapsed() : 0;
    batch.start(int(qBound(qint64(0), wait, qint64(IntervalMs))));
}

void AccessibleAppends::tell()
{
    sinceTold.start();
    if (!QAccessible::isActive()) {
        textHeld = cursorHeld = selectionHeld = valueHeld = false;
        return;
    }
    const QTextCursor cursor = pane->textCursor();
    if (textHeld) {
        textHeld = false;
        const QTextDocument *document = pane->document();
        const int end = document->characterCount() - 1;
        int from = qBound(0, insertedFrom, end);
        if (end - from > MaxTextChars) {
            // The newest lines: from the first line that starts within the
            // last MaxTextChars characters.
            from = end - MaxTextChars;
            const QTextBlock block = document->findBlock(from);
            if (block.position() < from && block.next().isValid() && block.next().position() < end)
                from = block.next().position();
        }
        QTextCursor inserted(pane->document());
        inserted.setPosition(from);
        inserted.setPosition(end, QTextCursor::KeepAnchor);
        QAccessibleTextInsertEvent event(pane, from, inserted.selectedText());
        QAccessible::updateAccessibility(&event);
    }
    if (cursorHeld) {
        cursorHeld = false;
        QAccessibleTextCursorEvent event(pane, cursor.position());
        QAccessible::updateAccessibility(&event);
    }
    if (selectionHeld) {
        selectionHeld = false;
        QAccessibleTextSelectionEvent event(pane, cursor.anchor(), cursor.position());
        QAccessible::updateAccessibility(&event);
    }
    if (valueHeld) {
        valueHeld = false;
        QScrollBar *bar = pane->verticalScrollBar();
        QAccessibleValueChangeEvent event(bar, bar->value());
        QAccessible::updateAccessibility(&event);
    }
}
