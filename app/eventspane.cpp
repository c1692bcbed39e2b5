// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "eventspane.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QtGlobal>

#include <cstring>

#ifdef POLYBAND_EVENTS_LAYOUT
#include "eventslayout.h"
#endif

namespace {

bool ownLayoutAllowed = true;

const QString PlainText = QStringLiteral("text/plain");

// A copy from the pane: the selection's text, made a slice at a time with
// the event loop running in between, so that copying a whole run holds the
// window up no more than receiving it does; whoever asks for the text before
// it is all made (a paste, here or in another program) gets the rest made
// there and then. Lines are only ever added at the end of the pane, so what
// lies between the selection's two places stays what was selected.
class SelectionData : public QMimeData
{
public:
    explicit SelectionData(const QTextCursor &selection)
        : document(selection.document()),
          next(selection.selectionStart()),
          end(selection.selectionEnd())
    {
        madeText.reserve(end - next);
        if (end - next <= SliceChars) {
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
    void keepText() const { makeUpTo(end); }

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
    // About a millisecond's worth of text; a slice of the event loop's time
    // makes pieces of this size for a few milliseconds.
    static constexpr int SliceChars = 32 * 1024;
    static constexpr qint64 SliceNs = 4'000'000;

    void makeUpTo(int upTo) const
    {
        if (!document || next >= upTo)
            return;
        QTextCursor piece(document);
        piece.setPosition(next);
        piece.setPosition(upTo, QTextCursor::KeepAnchor);
        madeText += plainTextOf(piece);
        next = upTo;
    }

    void makeSlices()
    {
        QElapsedTimer clock;
        clock.start();
        while (next < end && document && clock.nsecsElapsed() < SliceNs)
            makeUpTo(qMin(next + SliceChars, end));
        if (next >= end || !document)
            slices.stop();
    }

    QPointer<QTextDocument> document;
    mutable int next;
    const int end;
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
    return new SelectionData(textCursor());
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
    for (QChar &c : text) {
        switch (c.unicode()) {
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
        case 0xfdd0: // beginning of a frame
        case 0xfdd1: // end of a frame
            c = QLatin1Char('\n');
            break;
        case QChar::Nbsp:
            c = QLatin1Char(' ');
            break;
        default:
            break;
        }
    }
    return text;
}
