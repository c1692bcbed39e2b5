// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef PLAYBACKLOG_H
#define PLAYBACKLOG_H

#include <QByteArray>
#include <QFile>
#include <QString>

class QIODevice;

// The lines a log player sends, in order and round again, as the console
// sends them: neither empty nor over-long lines. A file is read as its
// lines are sent and read again from the top for each pass, so a log of any
// length costs the same few kilobytes; only what cannot be read twice (a
// pipe) is kept, all its lines in one block of its size.
class PlaybackLog
{
public:
    // Opens a log file and counts its lines; false with errorString() when
    // it cannot be read or holds no line.
    bool open(const QString &path);
    // The same for a device the caller keeps open while the log is used.
    bool open(QIODevice *device, const QString &name);

    // The next line. *lastOfPass says whether it ends a pass, after which
    // the log starts over. False with errorString() when no line comes any
    // more (the file was emptied or cut, or fails to read).
    bool next(QByteArray *line, bool *lastOfPass);

    // The lines of one pass, as counted when the log was opened.
    qint64 lineCount() const { return lines; }
    QString errorString() const { return error; }

private:
    void count();
    bool rewind();
    bool readLine(QByteArray *line);
    bool readFromDevice(QByteArray *line);
    bool readStored(QByteArray *line);

    QFile file;
    QIODevice *device = nullptr;
    QString name;
    QString error;
    // A device that cannot seek: its lines, each ending in '\n'.
    QByteArray stored;
    bool keep = false;
    qsizetype storedAt = 0;
    qint64 lines = 0;
    qint64 sentInPass = 0;
    // The line after the one next() hands out, read ahead to know whether a
    // pass ends there.
    QByteArray ahead;
    bool haveAhead = false;
};

#endif // PLAYBACKLOG_H
