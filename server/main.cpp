// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QCoreApplication>

#include <cstdio>

#include "modes.h"
#include "options.h"

// Reads the command line and runs the mode it asks for (modes.h).
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("polyband-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(POLYBAND_VERSION));

    Options options;
    QString error;
    QString help;
    switch (Options::parse(QCoreApplication::arguments(), &options, &error, &help)) {
    case Options::ShowHelp:
        std::printf("%s", qPrintable(help));
        return 0;
    case Options::ShowVersion:
        std::printf("polyband-server %s\n", POLYBAND_VERSION);
        return 0;
    case Options::Invalid:
        Program::say(error);
        Program::say(QStringLiteral("see --help"));
        return 2;
    case Options::Run:
        break;
    }

    switch (options.mode) {
    case Options::Encode:
        return Program::encode(options);
    case Options::Play:
        return Program::play(app, options);
    case Options::Modulate:
        return Program::modulate(options);
    case Options::DecodeMpx:
        return Program::decodeMpx(options);
    case Options::Serve:
        break;
    }
    return Program::serve(app, options);
}
