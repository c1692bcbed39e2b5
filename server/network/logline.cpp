// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "logline.h"

#include "polybandserver.h"

#include <QIODevice>
#include <QString>

#include <algorithm>
#include <vector>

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

// The titles at the top of a log, which may come again further down (a log
// that starts over): kept as 64-bit FNV-1a digests, eight bytes a title
// however long, sorted once the first group has come. Two different lines
// share a digest once in 2^64; such a line would be skipped as a title.
class TitleDigests
{
public:
    void add(QByteArrayView line) { digests.push_back(digest(line)); }
    void seal()
    {
        std::sort(digests.begin(), digests.end());
        digests.erase(std::unique(digests.begin(), digests.end()), digests.end());
        digests.shrink_to_fit();
    }
    bool contains(QByteArrayView line) const
    {
        return std::binary_search(digests.begin(), digests.end(), digest(line));
    }

private:
    static quint64 digest(QByteArrayView line)
    {
        quint64 hash = 0xcbf29ce484222325ULL;
        for (char c : line) {
            hash ^= quint8(c);
            hash *= 0x100000001b3ULL;
        }
        return hash;
    }

    std::vector<quint64> digests;
};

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
    line->clear();
    // Read in pieces, so that the line holds what it needs and no more: the
    // callers keep the lines they read, and most are a few dozen bytes.
    char piece[4096];
    qint64 length = 0; // the line's bytes so far, its end included
    int pieces = 0;
    for (;;) {
        // readLine stops one byte short of the room it is given.
        const qint64 n = device->readLine(piece, sizeof piece);
        if (n <= 0)
            break;
        ++pieces;
        length += n;
        if (length > MaxLogLineBytes)
            *overLong = true;
        else if (length == n)
            *line = QByteArray(piece, qsizetype(n));
        else
            line->append(piece, qsizetype(n));
        if (piece[n - 1] == '\n')
            break;
    }
    if (*overLong) {
        line->clear();
        return true;
    }
    if (pieces == 0)
        return false;
    while (line->endsWith('\n') || line->endsWith('\r'))
        line->chop(1);
    // A line of several pieces grew by steps.
    if (pieces > 1)
        line->squeeze();
    return true;
}

bool readLogGroups(QIODevice *device, const QString &name, QList<RdsGroup> *groups, QString *error,
                   const std::function<void(const QString &)> &warn)
{
    TitleDigests titles;
    bool groupSeen = false;
    qint64 number = 0;
    QByteArray line;
    bool overLong = false;
    while (readLogLine(device, &line, &overLong)) {
        ++number;
        if (overLong) {
            warn(QStringLiteral("%1 line %2: longer than %3 bytes, skipped")
                     .arg(name)
                     .arg(number)
                     .arg(MaxLogLineBytes));
            continue;
        }
        if (line.trimmed().isEmpty())
            continue;
        const LogLine parsed = LogLine::classify(line);
        switch (parsed.kind) {
        case LogLine::Group:
        case LogLine::Partial:
            if (!groupSeen)
                titles.seal();
            groupSeen = true;
            if (parsed.kind == LogLine::Group)
                groups->append(parsed.group);
            break;
        case LogLine::Note:
            break;
        case LogLine::Text:
            if (!groupSeen)
                titles.add(line);
            else if (!titles.contains(line)) {
                *error = QStringLiteral("%1 line %2: text where a group line was expected")
                             .arg(name)
                             .arg(number);
                return false;
            }
            break;
        case LogLine::Malformed:
            *error = QStringLiteral("%1 line %2: %3")
                         .arg(name)
                         .arg(number)
                         .arg(QString::fromLatin1(parsed.reason));
            return false;
        }
    }
    return true;
}

std::optional<RdsGroup> LogLine::parseGroup(QByteArrayView line)
{
    const LogLine parsed = classify(line);
    if (parsed.kind != Group)
        return std::nullopt;
    return parsed.group;
}
