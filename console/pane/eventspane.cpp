// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "eventspane.h"

#include "accessibleappends.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QtGlobal>

#include <cmath>
#include <cstring>

#ifdef __GLIBC__
#include <sys/mman.h>
#endif

#ifdef POLYBAND_EVENTS_LAYOUT
#include "eventslayout.h"
#endif

namespace {

bool ownLayoutAllowed = true;

const QString PlainText = QStringLiteral("text/plain");

// What the stock copy makes of the document's characters as plain text:
// paragraph, line and frame separators become line ends, no-break spaces
// plain spaces.
void toPlainText(QChar *chars, qsizetype count)
{
    for (QChar *c = chars, *end = chars + count; c != end; ++c) {
        const char16_t u = c->unicode();
        if (u < QChar::Nbsp)
            continue;
        switch (u) {
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
        case 0xfdd0: // beginning of a frame
        case 0xfdd1: // end of a frame
            *c = QLatin1Char('\n');
            break;
        case QChar::Nbsp:
            *c = QLatin1Char(' ');
            break;
        default:
            break;
        }
    }
}

// The text of a long copy is written once, front to back, into memory that
// comes fresh from the system. Where mapping each 4 KiB page in costs more
// than filling it (virtual machines), the system is asked for large pages
// there instead: a whole run's text is hundreds of megabytes.
void preferLargePages(QString &text)
{
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    constexpr quintptr Large = quintptr(2) * 1024 * 1024;
    const quintptr begin = reinterpret_cast<quintptr>(text.constData());
    const quintptr from = (begin + Large - 1) & ~(Large - 1);
    const quintptr to = (begin + quintptr(text.size()) * sizeof(QChar)) & ~(Large - 1);
    if (to > from)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    Q_UNUSED(text);
#endif
}

// A copy from the pane: the selection's text, made a slice at a time with
// the event loop running in between, so that copying a whole run holds the
// window up no more than receiving it does; whoever asks for the text before
// it is all made (a paste, here or in another program) gets the rest made
// there and then. Lines are only ever added at the end of the pane, so what
// lies between the selection's two places stays what was selected.
//
// Where the pane has its own layout, the layout writes the text straight
// out of the document's text buffer (EventsLayout::copyPlainText): a whole
// run of millions of lines in well under a second. Otherwise a piece at a
// time through the selection's text, as the stock copy makes it.
class SelectionData : public QMimeData
{
public:
    SelectionData(const QTextCursor &selection, bool copyFromBuffer)
        : document(selection.document()),
          start(selection.selectionStart()),
          next(start),
          end(selection.selectionEnd()),
          fromBuffer(copyFromBuffer)
    {
        // Exactly as long as the selection: resize() would round a large
        // allocation up to the next power of two.
        madeText = QString(end - start, Qt::Uninitialized);
        if (end - start > TickChars)
            preferLargePages(madeText);
        if (end - start <= SliceChars) {
            makeUpTo(end);
        } else {
            slices.setParent(this);
            slices.setObjectName(QStringLiteral("slices"));
            slices.setInterval(0);
            QObject::connect(&slices, &QTimer::timeout, this, [this]() { makeSlices(); });
            slices.start();
        }
    }

    bool copiedFrom(const QTextDocument *from) const { return document == from; }
    // Makes the rest of the text now, while the document is still there.
    void keepText() const
    {
        makeUpTo(end);
        // Whatever the document did not hold any more is not part of it.
        if (next < end)
            madeText.truncate(next - start);
    }

    QStringList formats() const override { return {PlainText}; }
    bool hasFormat(const QString &mimeType) const override { return mimeType == PlainText; }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType) const override
    {
        if (mimeType != PlainText)
            return QVariant();
        keepText();
        return madeText;
    }

private:
    // Text is made in pieces of SliceChars; a pass of the event loop makes
    // pieces for at most SliceNs and TickChars (the own layout's copy makes
    // a piece in some microseconds, the stock one in about a millisecond).
    static constexpr int SliceChars = 32 * 1024;
    static constexpr int TickChars = 1024 * 1024;
    static constexpr qint64 SliceNs = 4'000'000;

    void makeUpTo(int upTo) const
    {
        if (!document || next >= upTo)
            return;
        // The document only grows at its end, beyond the selection; a
        // document that no longer holds the selection has lost it.
        upTo = qMin(upTo, document->characterCount() - 1);
        if (next >= upTo)
            return;
        QChar *out = madeText.data() + (next - start);
        int made = 0;
        bool fromLayout = false;
#ifdef POLYBAND_EVENTS_LAYOUT
        if (auto *layout = fromBuffer ? qobject_cast<EventsLayout *>(document->documentLayout())
                                      : nullptr) {
            made = layout->copyPlainText(next, upTo, out);
            fromLayout = true;
        }
#endif
        if (!fromLayout) {
            QTextCursor piece(document);
            piece.setPosition(next);
            piece.setPosition(upTo, QTextCursor::KeepAnchor);
            const QString text = plainTextOf(piece);
            made = int(qMin<qsizetype>(text.size(), upTo - next));
            std::memcpy(out, text.constData(), size_t(made) * sizeof(QChar));
        }
        next += made;
        if (next < upTo)
            document = nullptr;
    }

    void makeSlices()
    {
        QElapsedTimer clock;
        clock.start();
        const int tickEnd = int(qMin<qint64>(qint64(next) + TickChars, end));
        while (next < tickEnd && document && clock.nsecsElapsed() < SliceNs)
            makeUpTo(qMin(next + SliceChars, tickEnd));
        if (next >= end || !document)
            slices.stop();
    }

    mutable QPointer<QTextDocument> document;
    const int start;
    mutable int next;
    const int end;
    const bool fromBuffer;
    mutable QString madeText;
    QTimer slices;
};

} // namespace

EventsPane::EventsPane(QWidget *parent) : QPlainTextEdit(parent)
{
#ifdef POLYBAND_EVENTS_LAYOUT
    if (ownLayoutAvailable())
        eventsLayout = EventsLayout::install(this);
#endif
    // The pane is never edited, so an undo history would only hold a second
    // copy of everything received.
    setUndoRedoEnabled(false);
    appends = new AccessibleAppends(this);

    // What the operator does with the scroll bar tells whether the view
    // follows. The bar's value also changes when the pane renumbers the
    // lines above an unmoved view (lines measured anew; from Qt 6.8 on with
    // a signal): only a value that brings another line to the top is a move.
    // The layout's new sizes reach the pane's own handler first, which keeps
    // the top line; then the end is kept here.
    QScrollBar *bar = verticalScrollBar();
    connect(bar, &QAbstractSlider::actionTriggered, this, [this, bar]() {
        following = bar->sliderPosition() >= bar->maximum();
        alignView();
    });
    connect(bar, &QAbstractSlider::sliderMoved, this,
            [this, bar](int position) { following = position >= bar->maximum(); });
    connect(bar, &QAbstractSlider::valueChanged, this, [this]() {
        const int top = firstVisibleBlock().blockNumber();
        if (top != topBlock && !aligning) {
            topBlock = top;
            noteView();
        }
    });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this]() { keepEnd(); });
}

EventsPane::~EventsPane()
{
    // A copy not yet pasted must not lose its text with the pane.
    QClipboard *clipboard = QGuiApplication::clipboard();
    for (QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection}) {
        const auto *copy = dynamic_cast<const SelectionData *>(clipboard->mimeData(mode));
        if (copy && copy->copiedFrom(document()))
            copy->keepText();
    }
}

// The plain-text edit keeps the top line in place when its width, its height
// or its lines' heights change: a new size, the vertical scroll bar coming
// (narrower: more wrapped lines), a new font, lines measured for the first
// time. At the end of a run that pushes the newest lines out of view, and
// since an append follows only a view that shows the last line and the
// document's margin below it (which Ctrl+End does not bring into view), the
// pane would stop following for good. Whether the operator left the view at
// the end is known from where they last moved it; such a view is put back
// at the end after every append and whenever the lines were laid out anew.
// One they scrolled away keeps its top line.
void EventsPane::appendLines(const QString &lines)
{
    const AccessibleAppends::Hold hold(appends);
    const bool wasFollowing = following;
    appendPlainText(lines);
    if (wasFollowing) {
        // Whatever the append's own scrolling made of it.
        following = true;
        keepEnd();
    } else {
        // The stock append follows a view that shows the last line: one
        // the operator brought that far follows from now on.
        noteView();
    }
    alignView();
}

bool EventsPane::showsEnd() const
{
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    // Ctrl+End brings the line into view as far as its text goes, which may
    // leave the bottom pixel of its cursor's height out.
    return viewport()->rect().contains(cursorRect(end).center());
}

void EventsPane::keepEnd()
{
    QScrollBar *bar = verticalScrollBar();
    if (following && bar->value() < bar->maximum()) {
        const AccessibleAppends::Hold hold(appends);
        bar->setValue(bar->maximum());
        following = true;
        alignView();
    }
}

// A plain-text edit draws its lines on whole pixels: it scrolls by a whole
// number of pixels and keeps the fraction of the distance for the next
// scroll, so that the lines stay where they would be had it scrolled there
// from the top. It keeps no fraction for a scroll made while its viewport
// does not paint (as most of a flood's slices are) and takes the new top
// line as it is; where that line starts at a fraction of a pixel (the
// second line of a wrapped line, say), every line is drawn that fraction
// off, and the next scroll carries it on: at the top, the first line came a
// pixel higher than the stock pane has it, and a page or a line brought
// into view landed a line off. Here the view is brought back onto whole
// pixels as the stock pane has it, whenever it can paint: to the first line
// of its top block without painting, which keeps no fraction, then to its
// top line again while painting, which scrolls by whole pixels within the
// block. The viewport is drawn anew either way.
void EventsPane::alignView()
{
    QWidget *port = viewport();
    if (!port->updatesEnabled() || !port->isVisible())
        return;
    const qreal y = contentOffset().y();
    QScrollBar *bar = verticalScrollBar();
    if (y == std::floor(y) || bar->minimum() == bar->maximum())
        return;
    const int top = bar->value();
    const int blockStart = firstVisibleBlock().firstLineNumber();
    const AccessibleAppends::Hold hold(appends);
    aligning = true;
    port->setUpdatesEnabled(false);
    if (blockStart < top) {
        bar->setValue(blockStart);
        port->setUpdatesEnabled(true);
        bar->setValue(top);
    } else {
        // The top line starts its block: elsewhere and back, both without
        // painting.
        bar->setValue(top > bar->minimum() ? top - 1 : top + 1);
        bar->setValue(top);
        port->setUpdatesEnabled(true);
    }
    aligning = false;
}

void EventsPane::noteView()
{
    const QScrollBar *bar = verticalScrollBar();
    following = bar->value() >= bar->maximum() || showsEnd();
}

void EventsPane::keyPressEvent(QKeyEvent *event)
{
    alignView();
    QPlainTextEdit::keyPressEvent(event);
    noteView();
}

bool EventsPane::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Wheel || event->type() == QEvent::MouseButtonPress)
        alignView();
    const bool handled = QPlainTextEdit::viewportEvent(event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        noteView();
        break;
    default:
        break;
    }
    return handled;
}

void EventsPane::timerEvent(QTimerEvent *event)
{
    QPlainTextEdit::timerEvent(event);
    noteView();
}

void EventsPane::resizeEvent(QResizeEvent *event)
{
    const bool wasFollowing = following;
    QPlainTextEdit::resizeEvent(event);
    following = wasFollowing;
    keepEnd();
    alignView();
}

int EventsPane::blocksWithLayout() const
{
#ifdef POLYBAND_EVENTS_LAYOUT
    if (eventsLayout)
        return static_cast<EventsLayout *>(eventsLayout)->blocksWithLayout();
#endif
    return -1;
}

const char *EventsPane::ownLayoutQtVersion()
{
#ifdef POLYBAND_EVENTS_LAYOUT
    return QT_VERSION_STR;
#else
    return nullptr;
#endif
}

bool EventsPane::ownLayoutAvailable()
{
    // The layout reads Qt's internals as they were in the version it was
    // built against; any other version may lay them out differently.
    const char *builtWith = ownLayoutQtVersion();
    return ownLayoutAllowed && builtWith && std::strcmp(qVersion(), builtWith) == 0;
}

void EventsPane::setOwnLayoutAllowed(bool allowed)
{
    ownLayoutAllowed = allowed;
}

QMimeData *EventsPane::createMimeDataFromSelection() const
{
    // The own layout is there only on the Qt whose internals it was built
    // against: only then may the copy read the document's text buffer.
    return new SelectionData(textCursor(), eventsLayout != nullptr);
}

QString plainTextOf(const QTextCursor &selection)
{
    // Collecting a selection piece by piece costs about three times as much
    // per piece as copying the whole document's text in one go: for a large
    // part of the document (select all, say) the whole text is cheaper.
    const int start = selection.selectionStart();
    const int length = selection.selectionEnd() - start;
    const QTextDocument *document = selection.document();
    QString text;
    if (document && length > document->characterCount() / 4)
        text = document->toRawText().mid(start, length);
    else
        text = selection.selectedText();
    toPlainText(text.data(), text.size());
    return text;
}
