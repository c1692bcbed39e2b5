// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QApplication>

#include "appicon.h"
#include "fmremote.h"
#include "fontwarmup.h"

int main(int argc, char **argv)
{
    FontWarmUp fonts;
    QApplication app(argc, argv);
    // The shell matches a window to its desktop entry by this name: on
    // Wayland it becomes the window's app_id, and without it the dock shows
    // a generic icon and a second entry. It must be set before the first
    // window is created. (The X11 class stays the program's name, which the
    // entry's StartupWMClass names.)
    QGuiApplication::setDesktopFileName(QStringLiteral("org.polyband.client"));

    FMRemote window;
#ifndef Q_OS_WIN
    // Windows takes the gear from the executable's icon resource.
    setApplicationIconWhenShown(&window);
#endif
    window.show();
    return app.exec();
}
