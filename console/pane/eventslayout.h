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

    // Writes the text of the document's positions [from, to) to `out`,
    // which has room for to - from characters, as the stock copy gives it
    // as plain text (block, line and frame separators as line ends,
    // no-break spaces as blanks). Returns how many it wrote: fewer only
    // where the document is shorter than `to`.
    //
    // What lines arrived by appends whose text was checked (see
    // followAppend) is copied straight out of the document's text buffer,
    // a stretch of millions of lines at memory speed; anything else piece
    // by piece, in the order of the document's map of pieces.
    int copyPlainText(int from, int to, QChar *out) const;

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
    void followAppend(int from, int charsAdded);
    int copyPieces(int from, int to, QChar *out) const;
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
    // The document keeps its characters in one buffer, in the order they
    // were inserted. A multi-line insertion leaves its line ends in the
    // buffer (unused) and appends the block separators after its text, so
    // the buffer is the document's text in order only by these rules: a
    // text character stands for itself, and a block separator either for
    // the line end left where it is, or for a run of separators. Appends
    // are checked against the document as they come (followAppend): the
    // document's first textKnownTo positions are known to follow these
    // rules, up to bufferKnownTo in the buffer. An append that does not
    // follow them ends the stretch there; any other change empties it.
    int textKnownTo = 0;
    int bufferKnownTo = 1;
    bool followingText = true;
    // The runs of more than one separator in that stretch of the buffer
    // (one a multi-line append, where it meets the next), in order, so that
    // a copy moves the text between them in one piece.
    struct SeparatorRun
    {
        int at;
        int length;
    };
    QList<SeparatorRun> longRuns;
};

#endif // EVENTSLAYOUT_H
