/*
 * Converts a group to and from a line of four hex words, and folds groups into a running hash.
 * parse() takes what toLine() writes, but also lower case, shorter words and extra blanks. The
 * digest depends on the order of the add() calls.
 */
#include "rdsgroup.h"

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

} // namespace

QByteArray RdsGroup::toLine() const
{
    static const char digits[] = "0123456789ABCDEF";
    // Four words of four digits and three separators; the fill supplies the spaces.
    QByteArray line(19, ' ');
    const quint16 blocks[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 4; ++k)
            line[i * 5 + k] = digits[(blocks[i] >> (12 - 4 * k)) & 0xF];
    }
    return line;
}

std::optional<RdsGroup> RdsGroup::parse(QByteArrayView line)
{
    quint16 blocks[4];
    int count = 0;
    qsizetype i = 0;
    const qsizetype n = line.size();
    for (;;) {
        while (i < n && isBlank(line[i]))
            ++i;
        if (i == n)
            break;
        // Refusing a fifth word here keeps the write below inside the array.
        if (count == 4)
            return std::nullopt;
        unsigned value = 0;
        int digits = 0;
        // One to four digits make a word, so 1F reads as 0x001F. A line break is not a blank and
        // fails the parse.
        for (; i < n && !isBlank(line[i]); ++i) {
            const int v = hexValue(line[i]);
            if (v < 0 || ++digits > 4)
                return std::nullopt;
            value = value * 16 + unsigned(v);
        }
        blocks[count++] = quint16(value);
    }
    if (count != 4)
        return std::nullopt;
    return RdsGroup{blocks[0], blocks[1], blocks[2], blocks[3]};
}

void GroupDigest::add(const RdsGroup &group)
{
    const quint16 blocks[4] = {group.a, group.b, group.c, group.d};
    for (quint16 block : blocks) {
        // High byte first, whatever the byte order of the machine.
        for (int shift : {8, 0}) {
            hash ^= quint8(block >> shift);
            hash *= 0x100000001b3ULL;
        }
    }
}

QByteArray GroupDigest::hex() const
{
    return QByteArray::number(hash, 16).rightJustified(16, '0');
}
