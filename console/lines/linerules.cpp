// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "linerules.h"

namespace ConsoleLines {

namespace {

// The first three words of a line, exactly what simplifying the line and
// splitting it at blanks would give, without building either. Returns how
// many of the three were found.
int leadingWords(QStringView line, QStringView words[3])
{
    int found = 0;
    const QChar *p = line.data();
    const QChar *end = p + line.size();
    while (found < 3) {
        while (p != end && p->isSpace())
            ++p;
        if (p == end)
            break;
        const QChar *start = p;
        while (p != end && !p->isSpace())
            ++p;
        words[found++] = QStringView(start, p - start);
    }
    return found;
}

} // namespace

int cutLine(char *bytes, int count)
{
    if (count <= 0)
        return 0;
    int i = 0;
    while (i < count && !isTerminator(bytes[i]))
        ++i;
    if (i == count)
        return 0;
    bytes[i] = '\0';
    while (i + 1 < count && isTerminator(bytes[i + 1]))
        bytes[++i] = '\0';
    return i + 1;
}

void neutraliseSeparators(QString &text, qsizetype from)
{
    // Looked at before writing: a line without such a character, nearly
    // every one, is not detached from the data it shares.
    const QChar *chars = text.constData();
    for (qsizetype i = qMax<qsizetype>(from, 0), end = text.size(); i < end; ++i) {
        if (breaksLine(chars[i].unicode())) {
            QChar *writable = text.data();
            for (; i < end; ++i) {
                if (breaksLine(writable[i].unicode()))
                    writable[i] = QChar::ReplacementCharacter;
            }
            return;
        }
    }
}

Reply readReply(QStringView line, Port port)
{
    Reply reply;
    QStringView words[3];
    const int count = leadingWords(line, words);
    if (count < 2)
        return reply;

    if (port == Port::Data) {
        bool ok = false;
        const int level = words[1].toInt(&ok, 10);
        if (ok) {
            reply.kind = Reply::FillLevel;
            reply.level = level;
        }
        return reply;
    }

    if (count < 3 || words[1] != u"ok:")
        return reply;
    if (words[0] == u"REG")
        reply.kind = Reply::Registered;
    else if (words[0] == u"UNR")
        reply.kind = Reply::Unregistered;
    else
        return reply;
    reply.name = words[2];
    return reply;
}

} // namespace ConsoleLines
