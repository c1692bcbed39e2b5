// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef LINEFRAMER_H
#define LINEFRAMER_H

#include <QByteArray>
#include <QList>

// Cuts a byte stream into lines. Any run of NUL, CR and LF bytes ends a
// line; the empty lines inside such a run are not delivered. A line
// longer than the limit is not kept: its bytes are dropped as they come,
// and when its terminator arrives it is reported once as over-long, so a
// client that sends without end costs no memory.
class LineFramer
{
public:
    struct Line
    {
        QByteArray text; // without terminator; empty when overLong
        bool overLong = false;
    };

    explicit LineFramer(int maxLength = 1000) : limit(maxLength) {}

    // Takes the next bytes of the stream and appends every line they
    // complete to lines, in arrival order.
    void feed(const char *data, qsizetype size, QList<Line> &lines);
    QList<Line> feed(const QByteArray &bytes);

    // Bytes of the unfinished line held (0 while an over-long one is
    // being skipped).
    qsizetype pending() const { return partial.size(); }
    // Whether a line has begun and not ended yet (kept or being skipped).
    bool midLine() const { return skipping || !partial.isEmpty(); }
    int maxLength() const { return limit; }

    // Encodes a reply: its UTF-8 bytes plus CR LF.
    static QByteArray frame(const QByteArray &line);

private:
    QByteArray partial;
    bool skipping = false;
    int limit;
};

#endif // LINEFRAMER_H
