// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "eventslayout.h"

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

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// How often the layouts of blocks that went off screen are given back, and
// how often the background sweep runs while it keeps finding layouts.
constexpr int ReleaseInterval = 200;
constexpr int BusySweepInterval = 10;
// The most a round of the sweep takes, so that the window never waits for it.
constexpr qint64 SweepBudgetNs = 3'000'000;
// The allocator keeps memory it got back for later; once this many layouts
// have been given back (some megabytes), it is asked to return its free
// pages to the system.
constexpr int TrimAfterLayouts = 8192;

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

bool contains(const QList<int> &sorted, int fragment)
{
    return std::binary_search(sorted.cbegin(), sorted.cend(), fragment);
}

} // namespace

EventsLayout::EventsLayout(QTextDocument *document)
    : QPlainTextDocumentLayout(document),
      text(document),
      standIn(new QTextDocument(this)),
      releaseTimer(new QTimer(this))
{
    releaseTimer->setObjectName(QStringLiteral("release"));
    releaseTimer->setInterval(ReleaseInterval);
    connect(releaseTimer, &QTimer::timeout, this, &EventsLayout::release);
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
    const QTextLayout *held = blockData(text, block.fragmentIndex())->layout;
    if (held && held->lineCount() > 0) {
        // Laid out before the last new font or new text options, or for
        // another width: lay it out again, as a block whose layout was
        // given back would be.
        QTextLayout *layout = block.layout();
        bool stale = block.userState() != layoutEpoch;
        // The pane sets the width of its viewport, in this way and no other.
        if (!stale && pane) {
            const int viewport = pane->viewport()->width();
            qreal width = viewport > 0 ? qreal(viewport) : qreal(INT_MAX);
            width -= 2 * document()->documentMargin();
            stale = qAbs(layout->lineAt(0).width() - width) > 0.05;
        }
        if (stale)
            layout->clearLayout();
    }
    if (!held || held->lineCount() == 0) {
        // About to be laid out: off screen a moment later, its layout is
        // given back.
        measured.append(block.fragmentIndex());
        if (!releaseTimer->isActive())
            releaseTimer->start();
        if (block.userState() != layoutEpoch)
            QTextBlock(block).setUserState(layoutEpoch);
    }
    return QPlainTextDocumentLayout::blockBoundingRect(block);
}

QSizeF EventsLayout::documentSize() const
{
    // Counted on the pane's own document even while the stand-in is there.
    return QSizeF(QPlainTextDocumentLayout::documentSize().width(), text->lineCount());
}

void EventsLayout::documentChanged(int from, int charsRemoved, int charsAdded)
{
    // Where text was removed, an entry of the block map may be reused by
    // another block: what was measured by entry means nothing any more.
    // (The document tells its layout of every change, also of one made
    // while its contentsChange signal is being delivered, which it does
    // not signal.)
    if (charsRemoved > 0)
        measured.clear();
    const bool ownDocument = !inResize && document() == text;
    const bool anew = from == 0 && charsRemoved == 0 && charsAdded == text->characterCount();
    if (ownDocument && !anew) {
        if (charsRemoved == 0 && from + charsAdded == text->characterCount() - 1) {
            followAppend(from, charsAdded);
        } else {
            // What was known may have moved, or left the buffer's order.
            followingText = false;
            textKnownTo = 0;
            longRuns.clear();
        }
    }
    // The whole document announced anew, as a new font or new text options
    // do: every block is laid out afresh, the widest perhaps narrower. The
    // stock layout clears the layout of every block for it, a visit to each
    // of millions; here every layout made before counts as stale instead,
    // and is laid out afresh when its block is next measured.
    if (anew && !inResize && text->blockCount() > 1) {
        ++layoutEpoch;
        forgetWidestBlock();
        emit update(QRectF(0., -text->documentMargin(), 1000000000., 1000000000.));
        return;
    }
    QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
}

bool EventsLayout::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && !inResize && pane && pane->document() == text) {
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
    forgetWidestBlock();
    sweepNext = 0;
    sweepFound = true;
    releaseTimer->start();
}

// The stock layout remembers the widest block it has laid out and how wide
// it was; a new width or font makes it remember the new width instead. When
// that block is next laid out narrower, the stock layout asks every block of
// the document for its width, which gives each a QTextLayout: hundreds of
// megabytes and a long stall at a million lines. Here it is made to forget
// both, the way it does for a document of one block: it is shown the
// stand-in (one block, nothing laid out) as a changed document, then the
// pane's own document again as one whose block count changed. Its widest
// width is then 0, so the next block it lays out is its new widest, and so
// on; a block laid out again at the same width and font is as wide as
// before, so the search never starts.
void EventsLayout::forgetWidestBlock()
{
    if (text->blockCount() < 2)
        return;
    QAbstractTextDocumentLayoutPrivate *d = layoutPrivate(this);
    const bool wasInResize = inResize;
    inResize = true;
    d->setDocument(standIn);
    QPlainTextDocumentLayout::documentChanged(0, 0, 0);
    d->setDocument(text);
    QPlainTextDocumentLayout::documentChanged(text->lastBlock().position(), 0, 0);
    inResize = wasInResize;
}

void EventsLayout::visibleBlocks(QList<int> &fragments) const
{
    if (!pane || !pane->isVisible() || pane->document() != text)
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

// Gives back the layouts of the blocks in `fragments` that are not in `keep`.
int EventsLayout::freeAllBut(const QList<int> &keep, const QList<int> &fragments)
{
    int freed = 0;
    for (int fragment : fragments) {
        if (!contains(keep, fragment) && freeLayout(text, fragment))
            ++freed;
    }
    return freed;
}

// Looks at the blocks from sweepNext on, for as long as the budget allows,
// gives back every layout it finds off screen and returns how many. Sets
// sweepIdle when it has come round a whole pass that found none.
int EventsLayout::sweep(const QList<int> &keep, const QElapsedTimer &clock)
{
    QTextBlock block = text->findBlockByNumber(sweepNext);
    int freed = 0;
    int n = 0;
    for (; block.isValid(); ++n, block = block.next()) {
        if ((n & 255) == 255 && clock.nsecsElapsed() > SweepBudgetNs)
            break;
        const int fragment = block.fragmentIndex();
        if (!contains(keep, fragment) && freeLayout(text, fragment))
            ++freed;
    }
    sweepNext += n;
    sweepFound = sweepFound || freed > 0;
    if (!block.isValid()) {
        sweepNext = 0;
        sweepIdle = !sweepFound;
        sweepFound = false;
    }
    return freed;
}

// Gives back the QTextLayouts of the blocks measured since the last round
// that are off screen now, and sweeps a stretch of the document for any
// other (a cursor movement, say, lays out blocks without measuring them).
// Runs often while the sweep finds layouts, rests once a whole pass of it
// found none and nothing new was measured.
void EventsLayout::release()
{
    QElapsedTimer clock;
    clock.start();
    QList<int> keep;
    visibleBlocks(keep);
    std::sort(keep.begin(), keep.end());
    std::sort(measured.begin(), measured.end());
    measured.erase(std::unique(measured.begin(), measured.end()), measured.end());
    const bool news = !measured.isEmpty();
    const int freed = freeAllBut(keep, measured);
    measured.clear();

    sweepIdle = false;
    const int swept = sweep(keep, clock);
    giveBackMemory(freed + swept);

    if (sweepIdle && !news)
        releaseTimer->stop();
    else
        releaseTimer->setInterval(swept > 0 ? BusySweepInterval : ReleaseInterval);
}

// Asks the allocator to return its free pages to the system each time many
// layouts have been given back: a few megabytes at a time, which takes it a
// few milliseconds (hundreds of megabytes at once would hold the window up).
void EventsLayout::giveBackMemory(int freed)
{
    freedSinceTrim += freed;
    if (freedSinceTrim < TrimAfterLayouts)
        return;
    freedSinceTrim = 0;
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

namespace {

constexpr char16_t BlockSeparator = QChar::ParagraphSeparator;

bool isBlockSeparator(char16_t c)
{
    return c == BlockSeparator || c == 0xfdd0 || c == 0xfdd1; // frames begin and end
}

// A character of the document as the stock copy gives it as plain text.
char16_t plainChar(char16_t c)
{
    if (c < QChar::Nbsp)
        return c;
    switch (c) {
    case QChar::ParagraphSeparator:
    case QChar::LineSeparator:
    case 0xfdd0:
    case 0xfdd1:
        return u'\n';
    case QChar::Nbsp:
        return u' ';
    default:
        return c;
    }
}

// Copies `count` characters, each as plainChar gives it. Nearly every
// character of a run is below U+00A0 and stays as it is: eight at a time
// are checked for that (SSE2, which every x86-64 processor has) and moved
// in one go; only eight with another character among them are looked at one
// by one. A whole run's text is some hundreds of megabytes.
void copyPlainChars(char16_t *out, const char16_t *in, qsizetype count)
{
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i lastKept = _mm_set1_epi16(short(QChar::Nbsp - 1));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        // Zero in every lane that is at most U+009F.
        const __m128i above = _mm_subs_epu16(eight, lastKept);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(above, zero)) == 0xffff) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), eight);
        } else {
            for (qsizetype k = i; k < i + 8; ++k)
                out[k] = plainChar(in[k]);
        }
    }
#endif
    for (; i < count; ++i)
        out[i] = plainChar(in[i]);
}

// Whether a stretch of the buffer holds a line end or a block separator;
// eight characters at a time where SSE2 is there: every append's text is
// looked at.
bool holdsLineEnd(const char16_t *chars, qsizetype count)
{
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i lineEnd = _mm_set1_epi16(short(u'\n'));
    const __m128i separator = _mm_set1_epi16(short(BlockSeparator));
    for (; i + 8 <= count; i += 8) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars + i));
        const __m128i found = _mm_or_si128(_mm_cmpeq_epi16(eight, lineEnd),
                                           _mm_cmpeq_epi16(eight, separator));
        if (_mm_movemask_epi8(found) != 0)
            return true;
    }
#endif
    for (; i < count; ++i) {
        if (chars[i] == u'\n' || chars[i] == BlockSeparator)
            return true;
    }
    return false;
}

} // namespace

// Checks the text of an append, [from, from + added), against the buffer
// from bufferKnownTo on, by the rules in the header: piece by piece in the
// document's order, each text piece where the buffer goes on and free of
// line ends and separators, each block separator a line end or a run of
// separators there. Only the new pieces are visited, while they are at hand.
void EventsLayout::followAppend(int from, int added)
{
    if (!followingText)
        return;
    const QTextDocumentPrivate *d = QTextDocumentPrivate::get(text);
    const QString buffer = d->buffer();
    const char16_t *chars = reinterpret_cast<const char16_t *>(buffer.constData());
    const int size = int(buffer.size());
    // The document has been followed from its start, and goes on from there.
    bool ok = from == textKnownTo;
    int at = bufferKnownTo;
    QList<SeparatorRun> runs;
    int position = from;
    const int end = from + added;
    QTextDocumentPrivate::FragmentIterator piece = d->find(from);
    int offset = piece.atEnd() ? 0 : from - piece.position();
    while (ok && position < end && !piece.atEnd()) {
        const QTextFragmentData *data = piece.value();
        const int pieceSize = int(data->size_array[0]);
        const int count = qMin(pieceSize - offset, end - position);
        const int first = data->stringPosition + offset;
        if (pieceSize == 1 && isBlockSeparator(chars[first])) {
            // A run only where a text character ends it already: the
            // buffer grows at its end, and a run there may grow yet.
            if (at < size && chars[at] == u'\n') {
                ++at;
            } else if (at < size && chars[at] == BlockSeparator) {
                const int run = at;
                while (at < size && chars[at] == BlockSeparator)
                    ++at;
                ok = at < size;
                if (at - run > 1)
                    runs.append({run, at - run});
            } else {
                ok = false;
            }
        } else {
            ok = first == at && !holdsLineEnd(chars + first, count);
            at += count;
        }
        position += count;
        offset = 0;
        ++piece;
    }
    if (ok && position == end) {
        textKnownTo = end;
        bufferKnownTo = at;
        longRuns.append(runs);
    } else {
        followingText = false;
    }
}

int EventsLayout::copyPlainText(int from, int to, QChar *out) const
{
    if (from < 0 || from >= to)
        return 0;
    const int start = from;
    const QTextDocumentPrivate *d = QTextDocumentPrivate::get(text);
    char16_t *write = reinterpret_cast<char16_t *>(out);
    const int known = qMin(to, textKnownTo);
    if (from < known) {
        const QString buffer = d->buffer();
        const char16_t *chars = reinterpret_cast<const char16_t *>(buffer.constData());
        const int size = int(buffer.size());
        // Block separators at the start stand somewhere else in the buffer;
        // the first text character stands where it is.
        QTextDocumentPrivate::FragmentIterator piece = d->find(from);
        int at = -1;
        while (from < known && !piece.atEnd()) {
            const QTextFragmentData *data = piece.value();
            const int offset = from - piece.position();
            if (data->size_array[0] == 1 && isBlockSeparator(chars[data->stringPosition])) {
                *write++ = u'\n';
                ++from;
                ++piece;
            } else {
                at = data->stringPosition + offset;
                break;
            }
        }
        // From there the buffer is the text, but that each run of
        // separators stands for one: the text is moved between the runs in
        // one piece each, the first separator of a run standing for it.
        if (at >= 0) {
            auto run = std::lower_bound(longRuns.cbegin(), longRuns.cend(), at,
                                        [](const SeparatorRun &r, int index) {
                                            return r.at < index;
                                        });
            while (from < known) {
                const int stop = run != longRuns.cend() ? run->at + 1 : size;
                const int count = qMin(stop - at, known - from);
                if (count <= 0)
                    break;
                copyPlainChars(write, chars + at, count);
                write += count;
                at += count;
                from += count;
                if (run != longRuns.cend() && at == run->at + 1) {
                    at = run->at + run->length;
                    ++run;
                }
            }
        }
    }
    if (from < to && from >= known) {
        const int made = copyPieces(from, to, reinterpret_cast<QChar *>(write));
        from += made;
    }
    return from - start;
}

// The text of [from, to), piece by piece in the order of the document's
// map of pieces.
int EventsLayout::copyPieces(int from, int to, QChar *out) const
{
    const int start = from;
    const QTextDocumentPrivate *d = QTextDocumentPrivate::get(text);
    const QString buffer = d->buffer();
    const char16_t *chars = reinterpret_cast<const char16_t *>(buffer.constData());
    char16_t *write = reinterpret_cast<char16_t *>(out);
    QTextDocumentPrivate::FragmentIterator piece = d->find(from);
    int pieceStart = piece.atEnd() ? to : piece.position();
    while (from < to && !piece.atEnd()) {
        const QTextFragmentData *data = piece.value();
        const int size = int(data->size_array[0]);
        const int offset = from - pieceStart;
        const int count = qMin(size - offset, to - from);
        const char16_t *read = chars + data->stringPosition + offset;
        copyPlainChars(write, read, count);
        write += count;
        from += count;
        pieceStart += size;
        ++piece;
    }
    return from - start;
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
