// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef LOGLINE_H
#define LOGLINE_H

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>
#include <optional>

#include "rdsgroup.h"

// What one line on the data port is, in the forms RDS logs come in:
//
//   group    = block blanks block blanks block blanks block [blanks trailing]
//   block    = four hexadecimal digits (either case) | "----"
//   blanks   = one or more spaces or tabs
//   trailing = anything (a timestamp, a counter, a remark)
//
// A group line with every block in digits is a Group; one with a block
// written "----" (a block the receiver could not correct) is a Partial and
// carries only the blocks that are there. Lines beginning with '<'
// (metadata such as <recorder=...>), '%' or '#' (comments, and the RDS2
// stream lines #S1, #S2, #S3) are Notes. A line of printable text whose
// first character is a letter and whose first word holds a letter that no
// hexadecimal digit has (G to Z, or a letter outside ASCII) is Text: a title
// the receiver wrote at the top; whether it is taken as one depends on where
// it comes (the server decides). Anything else is Malformed, among them a
// block of fewer or more than four digits (so a missing leading zero, two
// blocks run together and a block split in two are all refused), fewer than
// four blocks, and a command meant for the command port.
struct LogLine
{
    enum Kind { Group, Partial, Note, Text, Malformed };

    Kind kind = Malformed;
    RdsGroup group;          // Group and Partial; missing blocks are 0
    quint8 blocks = 0;       // Group and Partial: the RdsGroup::Block bits present
    const char *reason = ""; // Malformed: why, for the rejection reply

    static LogLine classify(QByteArrayView line);
    // The group of a group line; nothing for any other line, also for one
    // in which a block is missing ("----").
    static std::optional<RdsGroup> parseGroup(QByteArrayView line);
};

class QIODevice;

// The longest log line read, as the console plays a log: a longer one
// (an endless line, a file that is no log) is skipped to its end, never
// held whole.
constexpr qint64 MaxLogLineBytes = qint64(64) * 1024;

// Reads the next line of a log, without its line end. Returns false at the
// end of the device. A line longer than MaxLogLineBytes is read past in
// small pieces and comes back empty with *overLong set. The line takes no
// more memory than its bytes need, whatever the cap: a caller may keep it.
bool readLogLine(QIODevice *device, QByteArray *line, bool *overLong);

// The groups of a whole RDS log, in the forms the data port takes, as
// --modulate reads it: titles, metadata and comments are skipped, so are
// lines with uncorrected blocks (they take no slot on the air either) and,
// each with a warning, over-long lines; anything else stops the reading.
// `name` names the log in the messages. Memory grows with the groups (eight
// bytes each) and the distinct titles, not with the lines.
bool readLogGroups(QIODevice *device, const QString &name, QList<RdsGroup> *groups, QString *error,
                   const std::function<void(const QString &)> &warn);

#endif // LOGLINE_H
