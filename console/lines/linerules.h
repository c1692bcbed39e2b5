// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef LINERULES_H
#define LINERULES_H

#include <QString>
#include <QStringView>

// The console's rules for the text a server sends: where a received line
// ends, what it means, and how it is kept to one line of the events pane.
// Plain functions of their arguments; the main window applies them.
namespace ConsoleLines {

// A received line ends at any run of NUL, CR and LF bytes.
constexpr bool isTerminator(char c)
{
    return c == '\0' || c == '\r' || c == '\n';
}

// Looks for the end of the first line in bytes[0, count): the first
// terminator and the rest of its run as far as count reaches. Sets those
// bytes to zero and returns how many bytes the line and its terminator run
// take; 0 when no terminator has come yet (nothing is changed then).
int cutLine(char *bytes, int count);

// The characters at which the events pane would start a new paragraph
// (U+2029 and the frame marks U+FDD0 and U+FDD1) or a new visual line
// (U+2028).
constexpr bool breaksLine(char16_t c)
{
    return c == 0x2028 || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1;
}

// Replaces each such character of text from `from` on with U+FFFD, so that
// one received line is one line of the pane and a server cannot make one
// line look like several.
void neutraliseSeparators(QString &text, qsizetype from = 0);

enum class Port {
    Command, // the registered list follows "REG ok:" and "UNR ok:"
    Data,    // the second word is the server's queue fill level
};

// What a received line means for the console's state besides being shown.
struct Reply
{
    enum Kind {
        Nothing,
        FillLevel,    // level holds the new fill level
        Registered,   // name holds the event to append to the registered list
        Unregistered, // name holds the event whose entries all go
    };
    Kind kind = Nothing;
    qint32 level = 0;
    // A view into the line that was read: valid as long as that line is.
    QStringView name;
};

// The words of a line are its runs of non-white-space characters (what
// simplifying it and splitting it at blanks gives). With fewer than two
// words a line means nothing. On a data port the second word is the fill
// level, when it is a whole decimal 32-bit number, and nothing else counts:
// an acknowledgement or an error line must not release the flow control.
// On a command port "REG" "ok:" <name> and "UNR" "ok:" <name> (exact,
// case-sensitive words; words after the name ignored) register and
// unregister the name; without a name they mean nothing.
Reply readReply(QStringView line, Port port);

} // namespace ConsoleLines

#endif // LINERULES_H
