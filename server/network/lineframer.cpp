// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "lineframer.h"

namespace {

inline bool isTerminator(char c)
{
    return c == '\0' || c == '\r' || c == '\n';
}

} // namespace

void LineFramer::feed(const char *data, qsizetype size, QList<Line> &lines)
{
    qsizetype i = 0;
    while (i < size) {
        // Text up to the next terminator (or the end of this chunk).
        qsizetype end = i;
        while (end < size && !isTerminator(data[end]))
            ++end;
        if (end > i && !skipping) {
            if (partial.size() + (end - i) > limit) {
                partial.clear();
                skipping = true;
            } else {
                partial.append(data + i, end - i);
            }
        }
        if (end == size)
            return;
        // A terminator ends the line collected so far, if any.
        if (skipping) {
            lines.append(Line{QByteArray(), true});
            skipping = false;
        } else if (!partial.isEmpty()) {
            lines.append(Line{partial, false});
            partial.clear();
        }
        i = end + 1;
    }
}

QList<LineFramer::Line> LineFramer::feed(const QByteArray &bytes)
{
    QList<Line> lines;
    feed(bytes.constData(), bytes.size(), lines);
    return lines;
}

QByteArray LineFramer::frame(const QByteArray &line)
{
    QByteArray bytes;
    bytes.reserve(line.size() + 2);
    bytes.append(line);
    bytes.append("\r\n", 2);
    return bytes;
}
