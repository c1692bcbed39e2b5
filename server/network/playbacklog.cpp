// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "playbacklog.h"

#include "logline.h"

bool PlaybackLog::open(const QString &path)
{
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    return open(&file, path);
}

bool PlaybackLog::open(QIODevice *source, const QString &logName)
{
    device = source;
    name = logName;
    error.clear();
    keep = device->isSequential();
    stored.clear();
    haveAhead = false;
    count();
    if (lines == 0) {
        error = QStringLiteral("%1 holds no line").arg(name);
        return false;
    }
    return rewind();
}

// One pass over the device: how many lines it has, and, for a device that
// cannot be read again, the lines themselves.
void PlaybackLog::count()
{
    lines = 0;
    QByteArray line;
    while (readFromDevice(&line)) {
        ++lines;
        if (keep) {
            stored.append(line);
            stored.append('\n');
        }
    }
    stored.squeeze();
}

bool PlaybackLog::rewind()
{
    storedAt = 0;
    if (keep || device->seek(0))
        return true;
    error = QStringLiteral("cannot read %1 again: %2").arg(name, device->errorString());
    return false;
}

// A line the console would not send (an empty or over-long one) is not sent
// here either.
bool PlaybackLog::readFromDevice(QByteArray *line)
{
    bool overLong = false;
    while (readLogLine(device, line, &overLong)) {
        if (!overLong && !line->isEmpty())
            return true;
    }
    return false;
}

bool PlaybackLog::readStored(QByteArray *line)
{
    if (storedAt >= stored.size())
        return false;
    const qsizetype end = stored.indexOf('\n', storedAt);
    *line = stored.sliced(storedAt, end - storedAt);
    storedAt = end + 1;
    return true;
}

bool PlaybackLog::readLine(QByteArray *line)
{
    return keep ? readStored(line) : readFromDevice(line);
}

bool PlaybackLog::next(QByteArray *line, bool *lastOfPass)
{
    if (!haveAhead && (!error.isEmpty() || !readLine(&ahead))) {
        if (error.isEmpty())
            error = QStringLiteral("%1 holds no line any more").arg(name);
        return false;
    }
    *line = std::move(ahead);
    haveAhead = readLine(&ahead);
    *lastOfPass = !haveAhead;
    // A failed rewind is reported by the next call.
    if (*lastOfPass)
        rewind();
    return true;
}
