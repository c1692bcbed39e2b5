// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef OPTIONS_H
#define OPTIONS_H

#include <QString>
#include <QStringList>

#include "logplayer.h"
#include "polybandserver.h"
#include "rdsencoder.h"

// The command line of polyband-server.
struct Options
{
    enum Mode { Serve, Encode, Play };
    enum Outcome { Run, ShowHelp, ShowVersion, Invalid };

    Mode mode = Serve;
    ServerConfig server;
    QString statsPath;
    bool quiet = false;
    RdsEncoderSettings encoder;
    PlayerConfig player;

    // Reads the arguments (the program name first). On Invalid, error says
    // why; helpText is always filled.
    static Outcome parse(const QStringList &arguments, Options *options, QString *error,
                         QString *helpText);
};

#endif // OPTIONS_H
