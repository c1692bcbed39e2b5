// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef OPTIONS_H
#define OPTIONS_H

#include <QString>
#include <QStringList>

#include "logplayer.h"
#include "mpxmodulator.h"
#include "polybandserver.h"
#include "rdsencoder.h"
#include "wavfile.h"

// The command line of polyband-server.
struct Options
{
    enum Mode { Serve, Encode, Play, Modulate, DecodeMpx };
    enum Outcome { Run, ShowHelp, ShowVersion, Invalid };

    Mode mode = Serve;
    ServerConfig server;
    QString statsPath;
    bool quiet = false;
    RdsEncoderSettings encoder;
    PlayerConfig player;
    // Serving: stop after this long (0: run until a signal).
    qint64 durationMs = 0;

    // The multiplex: a WAV file or "-" (raw samples on standard output),
    // or a sound card; what it carries.
    QString mpxPath;
    QString mpxDevice;
    MpxSettings mpx;
    SampleFormat mpxFormat = SampleFormat::Float32;
    // --modulate: the log to modulate; --decode-mpx: the recording.
    QString modulatePath;
    QString decodePath;

    // Reads the arguments (the program name first). On Invalid, error says
    // why; helpText is always filled.
    static Outcome parse(const QStringList &arguments, Options *options, QString *error,
                         QString *helpText);
};

#endif // OPTIONS_H
