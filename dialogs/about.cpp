// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "accessibility.h"
#include "fmremote.h"
#include "ui_aboutui.h"

#include <QDialog>

// The about box has no class of its own: a plain dialog with the AboutUI form.
void FMRemote::about()
{
    QDialog dialog(this, Qt::WindowSystemMenuHint);
    Ui::AboutUI form;
    form.setupUi(&dialog);
    describeAboutBox(form);
    dialog.setWindowTitle(titleBase());
    dialog.exec();
}
