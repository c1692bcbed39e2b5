// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef EVENTSLAYOUT_H
#define EVENTSLAYOUT_H

#include <QElapsedTimer>
#include <QList>
#include <QPlainTextDocumentLayout>
#include <QPointer>

class QPlainTextEdit;
class QTextDocument;
class QTimer;

// The document layout of the events pane. The pane keeps every line of a
// run, so what a line costs beyond its text decides what a week costs, and
// nothing the operator does may visit every line.
//
// The stock plain-text layout gives a block a QTextLayout the first time it
// is measured (a one-line append, a paint, a hit test) and keeps it for the
// block's life; a change of width asks every block for one, and so does
// laying out the block it remembers as the widest when that block comes out
// narrower than the width it remembers. This layout measures the same way,
// but gives back the QTextLayout of every block that is off screen a moment
// later, changes the width without touching the blocks (a block laid out
// for another width is laid out anew when it is next measured), and after a
// change of width or font lets the stock layout forget which block was the
// widest, so that it never goes looking for the new widest one; a new font
// or new text options make every layout stale without a visit to each.
//
// It reads and writes the QTextLayout that each block's entry in the
// document's block map holds, through Qt's private headers: it is built
// only where they are present and used only on the Qt version it was built
// against (EventsPane decides).
class EventsLayout : public QPlainTextDocumentLayout
{
    Q_OBJECT

public:
    explicit EventsLayout(QTextDocument *document);
    ~EventsLayout() override;

    // Installs a document with this layout in `pane`; call before any text.
    static EventsLayout *install(QPlainTextEdit *pane);

    QRectF blockBoundingRect(const QTextBlock &block) const override;
    QSizeF documentSize() const override;

    // Blocks that hold a QTextLayout at the moment (for tests).
    int blocksWithLayout() const;

    // Copies the characters of the document's positions [from, to) into
    // `out`, which has room for to - from of them, as the document holds
    // them: block separators as U+2029, nothing converted. It walks the
    // document's pieces of text in order from `from` and copies each
    // straight out of the document's text buffer: a few nanoseconds a
    // piece, where a QTextCursor's selectedText() looks every piece up
    // from the top and allocates a string for it. Returns how many it
    // copied: fewer only where the document is shorter than `to`.
    static int copyRawText(const QTextDocument *document, int from, int to, QChar *out);

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void release();
    int freeAllBut(const QList<int> &keep, const QList<int> &fragments);
    int sweep(const QList<int> &keep, const QElapsedTimer &clock);
    void visibleBlocks(QList<int> &fragments) const;
    void resized(QObject *watched, QEvent *event);
    void forgetWidestBlock();
    void giveBackMemory(int freed);

    QPointer<QPlainTextEdit> pane;
    // The pane's document; document() is the stand-in during a resize.
    QTextDocument *text;
    // Stands in for the pane's document while the pane sets a new width,
    // so that the width changes without visiting every block.
    QTextDocument *standIn = nullptr;
    bool inResize = false;
    // Blocks (by fragment index) measured since the last release.
    mutable QList<int> measured;
    QTimer *releaseTimer = nullptr;
    // The next block number the background sweep looks at, and whether it
    // has found anything since it last came round to the first block.
    int sweepNext = 0;
    bool sweepFound = false;
    bool sweepIdle = false;
    // Layouts given back since the allocator was last asked to return
    // free memory to the system.
    int freedSinceTrim = 0;
    // Counts the new fonts and text options: a block whose layout was made
    // before the last of them is laid out afresh when it is next measured.
    // Each block's user state (unused otherwise) holds the count its layout
    // was made at; -1, as a new block has it, until the first of them.
    int layoutEpoch = -1;
};

#endif // EVENTSLAYOUT_H
