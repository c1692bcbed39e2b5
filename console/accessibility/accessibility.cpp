// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "accessibility.h"

#include <QLabel>
#include <QWidget>

// The texts are German like everything the window shows. They are not
// passed through a translator: none is ever installed, and the visible
// texts they follow are fixed as well.

namespace {

// The child of `top` (at any depth) that its form names so.
template<typename Widget = QWidget>
Widget *named(const QWidget *top, const char *objectName)
{
    return top->findChild<Widget *>(QLatin1String(objectName));
}

void describe(QWidget *widget, const QString &name, const QString &description)
{
    if (!widget)
        return;
    widget->setAccessibleName(name);
    widget->setAccessibleDescription(description);
}

} // namespace

void describeMainWindow(QWidget *window)
{
    describe(named(window, "run"), QStringLiteral("Kommando"),
             QStringLiteral("Kommando an den Server. Die Eingabetaste sendet es; Pfeil hoch und "
                            "runter holen frühere Kommandos aus der Historie."));
    describe(named(window, "history"), QStringLiteral("Kommando Historie"),
             QStringLiteral("Die gesendeten Kommandos. Eingabetaste oder Doppelklick übernimmt "
                            "eines in die Kommandozeile, F2 bearbeitet es."));
    describe(named(window, "registered"), QStringLiteral("Registriert für Ereignisse"),
             QStringLiteral("Die Ereignisse, für die dieser Client registriert ist. Eingabetaste, "
                            "Entf oder Doppelklick meldet eines ab."));
    describe(named(window, "events"), QStringLiteral("Server Ereignisse"),
             QStringLiteral("Jede Zeile, die der Server sendet; neue Zeilen werden angesagt."));
}

void describeAboutBox(QWidget *box)
{
    describe(named(box, "label_2"), QStringLiteral("Velmora Funktechnik"),
             QStringLiteral("Logo des Herstellers"));
    describe(named(box, "label_3"), QStringLiteral("Sendemast"),
             QStringLiteral("Bild eines Sendemasts mit Funkwellen"));
    // Tab reaches the text, a second Tab its link, and Return follows the
    // link (Return elsewhere still presses Ok); the label keeps handing
    // the address to the browser, as a click does.
    auto *text = named<QLabel>(box, "label");
    if (!text)
        return;
    text->setTextInteractionFlags(text->textInteractionFlags() | Qt::LinksAccessibleByKeyboard);
    text->setAccessibleDescription(QStringLiteral(
        "Link zur Projektseite Polyband: ein zweites Tab wählt ihn, die Eingabetaste öffnet ihn im Browser."));
}
