// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "eventspane.h"

#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>
#include <QtGlobal>

#include <cstring>

#ifdef POLYBAND_EVENTS_LAYOUT
#include "eventslayout.h"
#endif

namespace {
bool ownLayoutAllowed = true;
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
    auto *data = new QMimeData;
    data->setText(plainTextOf(textCursor()));
    return data;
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
