// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "modes.h"

#include <cstdio>

#include "options.h"
#include "statsfile.h"

namespace Program {

void say(const QString &text)
{
    std::fprintf(stderr, "polyband-server: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// Tried before any work is done: a typo or a full disk must not cost the
// counters of a whole run.
bool statsFileUsable(const Options &options)
{
    QString why;
    if (options.statsPath.isEmpty() || statsWritable(options.statsPath, &why))
        return true;
    say(QStringLiteral("cannot write %1: %2").arg(options.statsPath, why));
    return false;
}

} // namespace Program
