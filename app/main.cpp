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

    FMRemote window;
#ifndef Q_OS_WIN
    // Windows takes the gear from the executable's icon resource.
    setApplicationIconWhenShown(&window);
#endif
    window.show();
    return app.exec();
}
