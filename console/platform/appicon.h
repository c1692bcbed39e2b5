// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef APPICON_H
#define APPICON_H

#include <QIcon>

class QWidget;

// The grey gear in every size the desktop asks for, from the embedded
// pictures under ":/appicon/". Building it decodes every size.
QIcon applicationIcon();

// Makes the gear the application's window icon once `window` has been
// painted for the first time, so that decoding it does not delay the
// window's first appearance.
void setApplicationIconWhenShown(QWidget *window);

#endif // APPICON_H
