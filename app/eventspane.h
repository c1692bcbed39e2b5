// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef EVENTSPANE_H
#define EVENTSPANE_H

#include <QList>
#include <QPlainTextDocumentLayout>
#include <QPointer>

class QPlainTextEdit;
class QTextDocument;
class QTimer;

// The document layout of the events pane. The pane keeps every line of a
// run, so what a line costs beyond its text decides what a week costs.
//
// The stock plain-text layout gives a block a QTextLayout the first time it
// is measured (a one-line append, a paint, a hit test) and keeps it for the
// block's life; a change of width asks every block for one. This layout
// measures the same way, but gives back the QTextLayout of every block that
// is off screen a moment later, and changes the width without touching the
// blocks: a block laid out for another width is laid out anew when it is
// next measured, as the stock layout does after a resize.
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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void release();
    void sweep(int count);
    void visibleBlocks(QList<int> &fragments) const;
    void resized(QObject *watched, QEvent *event);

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
};

#endif // EVENTSPANE_H
