// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "accessibility.h"
#include "fmremote.h"
#include "ui_aboutui.h"

#include <QDialog>
#include <QIcon>
#include <QPixmap>

// The about box has no class of its own: a plain dialog with the AboutUI form.
void FMRemote::about()
{
    QDialog dialog(this, Qt::WindowSystemMenuHint);
    Ui::AboutUI form;
    form.setupUi(&dialog);
    describeAboutBox(&dialog);
    // The form loads the logo at its own size, which a scaled screen blurs.
    // There the icon engine hands out velmora@2x.png or @3x.png (whichever
    // Qt picked for the application's scale) at the screen's ratio.
    const qreal ratio = dialog.devicePixelRatio();
    if (ratio > 1.0) {
        const QPixmap logo = form.label_2->pixmap();
        form.label_2->setPixmap(QIcon(QStringLiteral(":/icons/velmora.png"))
                                    .pixmap(logo.deviceIndependentSize().toSize(), ratio));
    }
    dialog.setWindowTitle(titleBase());
    dialog.exec();
}
