// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "eventspane.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

// A QTextLayout belongs to its block's entry in the document's block map;
// the public interface can create one but never give it back.
#include <QtGui/private/qabstracttextdocumentlayout_p.h>
#include <QtGui/private/qtextdocument_p.h>

#include <algorithm>

namespace {

// How long a block off screen keeps its QTextLayout, at most, and how many
// blocks the background sweep looks at per round (a few milliseconds at most).
constexpr int ReleaseInterval = 200;
constexpr int SweepBlocks = 8192;

const QTextBlockData *blockData(const QTextDocument *document, int fragment)
{
    return QTextDocumentPrivate::get(document)->blockMap().fragment(fragment);
}

bool freeLayout(const QTextDocument *document, int fragment)
{
    const QTextBlockData *data = blockData(document, fragment);
    if (!data->layout)
        return false;
    delete data->layout;
    data->layout = nullptr;
    return true;
}

QAbstractTextDocumentLayoutPrivate *layoutPrivate(QAbstractTextDocumentLayout *layout)
{
    return static_cast<QAbstractTextDocumentLayoutPrivate *>(QObjectPrivate::get(layout));
}

} // namespace

EventsLayout::EventsLayout(QTextDocument *document)
    : QPlainTextDocumentLayout(document),
      text(document),
      standIn(new QTextDocument(this)),
      releaseTimer(new QTimer(this))
{
    releaseTimer->setInterval(ReleaseInterval);
    connect(releaseTimer, &QTimer::timeout, this, &EventsLayout::release);
    // A removed block's entry may be reused: forget what was measured.
    connect(document, &QTextDocument::contentsChange, this, [this](int, int removed, int) {
        if (removed > 0)
            measured.clear();
    });
}

EventsLayout::~EventsLayout() = default;

EventsLayout *EventsLayout::install(QPlainTextEdit *pane)
{
    auto *document = new QTextDocument(pane);
    auto *layout = new EventsLayout(document);
    document->setDocumentLayout(layout);
    pane->setDocument(document);
    layout->pane = pane;
    // Both the pane and its viewport pass a new width on to the layout.
    pane->installEventFilter(layout);
    pane->viewport()->installEventFilter(layout);
    return layout;
}

QRectF EventsLayout::blockBoundingRect(const QTextBlock &block) const
{
    if (!block.isValid())
        return QRectF();
    if (!blockData(text, block.fragmentIndex())->layout) {
        measured.append(block.fragmentIndex());
        if (!releaseTimer->isActive())
            releaseTimer->start();
    } else {
        // Laid out for another width: lay it out again, as a block whose
        // layout was given back would be.
        // The pane sets the width of its viewport, in this way and no other.
        QTextLayout *layout = block.layout();
        if (pane && layout->lineCount() > 0) {
            const int viewport = pane->viewport()->width();
            qreal width = viewport > 0 ? qreal(viewport) : qreal(INT_MAX);
            width -= 2 * document()->documentMargin();
            if (qAbs(layout->lineAt(0).width() - width) > 0.05)
                layout->clearLayout();
        }
    }
    return QPlainTextDocumentLayout::blockBoundingRect(block);
}

QSizeF EventsLayout::documentSize() const
{
    // Counted on the pane's own document even while the stand-in is there.
    return QSizeF(QPlainTextDocumentLayout::documentSize().width(), text->lineCount());
}

bool EventsLayout::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && !inResize && pane) {
        resized(watched, event);
        return true;
    }
    return false;
}

// The pane takes a new width by laying out every block of its document
// afresh. It does so here on the stand-in, an empty document: the new width
// is set without a visit to the million blocks a long run may hold, and each
// block is laid out for it when it is next measured.
void EventsLayout::resized(QObject *watched, QEvent *event)
{
    QAbstractTextDocumentLayoutPrivate *d = layoutPrivate(this);
    standIn->setDocumentMargin(text->documentMargin());
    standIn->setDefaultTextOption(text->defaultTextOption());
    standIn->setDefaultFont(text->defaultFont());
    d->setDocument(standIn);
    inResize = true;
    QCoreApplication::sendEvent(watched, event);
    inResize = false;
    d->setDocument(text);
    sweepNext = 0;
    sweepFound = true;
    releaseTimer->start();
}

void EventsLayout::visibleBlocks(QList<int> &fragments) const
{
    if (!pane || !pane->isVisible())
        return;
    // A hit test measures the blocks it passes: those are not news.
    const qsizetype before = measured.size();
    QTextBlock block = pane->cursorForPosition(QPoint(0, 0)).block();
    measured.resize(before);
    const int lineHeight = qMax(1, pane->fontMetrics().lineSpacing());
    for (int n = pane->viewport()->height() / lineHeight + 3; n > 0 && block.isValid(); --n) {
        fragments.append(block.fragmentIndex());
        block = block.next();
    }
}

// Gives back the QTextLayouts of the blocks measured since the last round
// that are off screen now, and sweeps a stretch of the document for any
// other (a cursor movement, say, lays out blocks without measuring them).
void EventsLayout::release()
{
    QTextDocument *doc = text;
    QList<int> keep;
    visibleBlocks(keep);
    std::sort(keep.begin(), keep.end());
    std::sort(measured.begin(), measured.end());
    measured.erase(std::unique(measured.begin(), measured.end()), measured.end());
    const bool news = !measured.isEmpty();
    for (int fragment : std::as_const(measured)) {
        if (!std::binary_search(keep.cbegin(), keep.cend(), fragment))
            freeLayout(doc, fragment);
    }
    measured.clear();

    QTextBlock block = doc->findBlockByNumber(sweepNext);
    int n = 0;
    for (; n < SweepBlocks && block.isValid(); ++n, block = block.next()) {
        const int fragment = block.fragmentIndex();
        if (!std::binary_search(keep.cbegin(), keep.cend(), fragment) && freeLayout(doc, fragment))
            sweepFound = true;
    }
    sweepNext += n;
    if (!block.isValid()) {
        // Round the whole document: rest once a round found nothing.
        sweepNext = 0;
        if (!sweepFound && !news)
            releaseTimer->stop();
        sweepFound = false;
    }
}

int EventsLayout::blocksWithLayout() const
{
    int count = 0;
    for (QTextBlock block = text->firstBlock(); block.isValid(); block = block.next()) {
        if (blockData(text, block.fragmentIndex())->layout)
            ++count;
    }
    return count;
}
