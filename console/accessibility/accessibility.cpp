// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "accessibility.h"

#include "ui_aboutui.h"
#include "ui_fmremoteui.h"

// The texts are German like everything the window shows. They are not
// passed through a translator: none is ever installed, and the visible
// texts they follow are fixed as well.

namespace {

void describe(QWidget *widget, const QString &name, const QString &description)
{
    widget->setAccessibleName(name);
    widget->setAccessibleDescription(description);
}

} // namespace

void describeMainWindow(const Ui::FMRemoteUI &ui)
{
    describe(ui.run, QStringLiteral("Kommando"),
             QStringLiteral("Kommando an den Server. Die Eingabetaste sendet es; Pfeil hoch und "
                            "runter holen frühere Kommandos aus der Historie."));
    describe(ui.history, QStringLiteral("Kommando Historie"),
             QStringLiteral("Die gesendeten Kommandos. Eingabetaste oder Doppelklick übernimmt "
                            "eines in die Kommandozeile, F2 bearbeitet es."));
    describe(ui.registered, QStringLiteral("Registriert für Ereignisse"),
             QStringLiteral("Die Ereignisse, für die dieser Client registriert ist. Eingabetaste, "
                            "Entf oder Doppelklick meldet eines ab."));
    describe(ui.events, QStringLiteral("Server Ereignisse"),
             QStringLiteral("Jede Zeile, die der Server sendet; neue Zeilen werden angesagt."));
}

void describeAboutBox(const Ui::AboutUI &form)
{
    describe(form.label_2, QStringLiteral("Velmora Funktechnik"),
             QStringLiteral("Logo des Herstellers"));
    describe(form.label_3, QStringLiteral("Sendemast"),
             QStringLiteral("Bild eines Sendemasts mit Funkwellen"));
    // Tab reaches the text, a second Tab its link, and Return follows the
    // link (Return elsewhere still presses Ok); the label keeps handing
    // the address to the browser, as a click does.
    form.label->setTextInteractionFlags(form.label->textInteractionFlags()
                                        | Qt::LinksAccessibleByKeyboard);
    form.label->setAccessibleDescription(QStringLiteral(
        "Link zur Projektseite Polyband: ein zweites Tab wählt ihn, die Eingabetaste öffnet ihn im Browser."));
}
