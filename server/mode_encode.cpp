// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "modes.h"

#include <cstdio>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

#include "options.h"
#include "rdsencoder.h"

int Program::encode(const Options &options)
{
    QString error;
    const QList<RdsGroup> groups = RdsEncoder::encode(options.encoder, &error);
    if (groups.isEmpty()) {
        say(error.isEmpty() ? QStringLiteral("nothing to encode") : error);
        return 2;
    }
#ifdef Q_OS_WIN
    // The same file on every system: line ends of LF alone, as the sample
    // log has them (the console and the server read CR LF as well).
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    for (const RdsGroup &group : groups) {
        const QByteArray line = group.toLine() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
