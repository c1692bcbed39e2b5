// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "logline.h"

#include "polybandserver.h"

#include <QIODevice>
#include <QString>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool allHex(QByteArrayView word)
{
    for (char c : word) {
        if (hexValue(c) < 0)
            return false;
    }
    return true;
}

// Printable UTF-8 text that starts with a letter and whose first word has a
// letter no hexadecimal digit is written with.
bool isProse(QByteArrayView line, QByteArrayView firstWord)
{
    const QString text = QString::fromUtf8(line);
    if (text.contains(QChar::ReplacementCharacter) || text.isEmpty() || !text.at(0).isLetter())
        return false;
    for (QChar ch : text) {
        if (ch.category() == QChar::Other_Control && ch != u'\t')
            return false;
    }
    for (QChar ch : QString::fromUtf8(firstWord)) {
        if (ch.isLetter() && !(ch.unicode() < 0x80 && hexValue(char(ch.unicode())) >= 0))
            return true;
    }
    return false;
}

LogLine malformed(const char *reason)
{
    LogLine result;
    result.kind = LogLine::Malformed;
    result.reason = reason;
    return result;
}

} // namespace

LogLine LogLine::classify(QByteArrayView line)
{
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && isBlank(line[i]))
        ++i;
    if (i == n)
        return malformed("empty line");
    if (line[i] == '<' || line[i] == '%' || line[i] == '#') {
        LogLine note;
        note.kind = Note;
        return note;
    }

    quint16 values[4] = {};
    quint8 present = 0;
    for (int k = 0; k < 4; ++k) {
        if (i == n)
            return malformed("fewer than four blocks");
        const qsizetype start = i;
        while (i < n && !isBlank(line[i]))
            ++i;
        const QByteArrayView word = line.sliced(start, i - start);
        while (i < n && isBlank(line[i]))
            ++i;
        if (word == "----")
            continue;
        if (!allHex(word)) {
            if (k > 0)
                return malformed("not a hexadecimal block");
            if (PolybandServer::isCommand(word))
                return malformed("a command; commands go to the command port");
            if (isProse(line.sliced(start), word)) {
                LogLine text;
                text.kind = Text;
                return text;
            }
            return malformed("not a hexadecimal block");
        }
        if (word.size() < 4)
            return malformed("a block of fewer than four hexadecimal digits");
        if (word.size() > 4)
            return malformed("a block of more than four hexadecimal digits");
        unsigned value = 0;
        for (char c : word)
            value = value * 16 + unsigned(hexValue(c));
        values[k] = quint16(value);
        present |= quint8(1 << k);
    }
    // Whatever follows the fourth block after a blank is a trailing remark.
    LogLine result;
    result.kind = present == RdsGroup::AllBlocks ? Group : Partial;
    result.group = RdsGroup{values[0], values[1], values[2], values[3]};
    result.blocks = present;
    return result;
}

bool readLogLine(QIODevice *device, QByteArray *line, bool *overLong)
{
    *overLong = false;
    if (device->atEnd())
        return false;
    // readLine stops one byte short of the room it is given.
    line->resize(MaxLogLineBytes + 1);
    const qint64 got = device->readLine(line->data(), line->size());
    if (got <= 0) {
        line->clear();
        return false;
    }
    line->resize(got);
    if (got == MaxLogLineBytes && !line->endsWith('\n') && !device->atEnd()) {
        *overLong = true;
        line->clear();
        char piece[4096];
        qint64 n = 0;
        while ((n = device->readLine(piece, sizeof piece)) > 0 && piece[n - 1] != '\n') {
        }
        return true;
    }
    while (line->endsWith('\n') || line->endsWith('\r'))
        line->chop(1);
    return true;
}

std::optional<RdsGroup> LogLine::parseGroup(QByteArrayView line)
{
    const LogLine parsed = classify(line);
    if (parsed.kind != Group)
        return std::nullopt;
    return parsed.group;
}
