// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef STATSFILE_H
#define STATSFILE_H

#include <QJsonObject>
#include <QString>

// The --stats file: the counters of a run, or what --decode-mpx measured,
// as indented JSON.
//
// A regular file (or one still to be made) is replaced whole or not at all:
// the JSON goes to a file beside it, which takes its place only once every
// byte is on the disk, so that a full disk leaves the file as it was and
// reports why. Anything else that takes writes (a device, a pipe) is
// written directly.

// Whether path can take the file, tried before any work is done: a typo or
// a full disk must not cost the counters of a whole run. False with why set
// ("no such directory ...", "No space left on device", ...).
bool statsWritable(const QString &path, QString *why);

// Writes the JSON whole; false with why set when it did not reach the file.
bool writeStatsFile(const QString &path, const QJsonObject &json, QString *why);

#endif // STATSFILE_H
