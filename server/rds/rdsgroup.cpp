// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "rdsgroup.h"

// Writes a group as text, changes single fields of its block B, and folds groups into a running
// digest. The setters leave the other bits of block B as they were, so they can be called in any
// order.
QByteArray RdsGroup::toLine() const
{
    static const char digits[] = "0123456789ABCDEF";
    QByteArray line(19, ' ');
    const quint16 blocks[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 4; ++k)
            line[i * 5 + k] = digits[(blocks[i] >> (12 - 4 * k)) & 0xF];
    }
    return line;
}

void RdsGroup::setTrafficProgramme(bool tp)
{
    b = quint16(tp ? b | TrafficProgrammeBit : b & ~TrafficProgrammeBit);
}

void RdsGroup::setProgrammeType(int pty)
{
    // The old type is cleared first, or its bits would mix with the new ones.
    b = quint16((b & ~(ProgrammeTypeMask << ProgrammeTypeShift))
                | ((quint16(pty) & ProgrammeTypeMask) << ProgrammeTypeShift));
}

void RdsGroup::setTrafficAnnouncement(bool ta)
{
    b = quint16(ta ? b | TrafficAnnouncementBit : b & ~TrafficAnnouncementBit);
}

void GroupDigest::add(const RdsGroup &group)
{
    const quint16 blocks[4] = {group.a, group.b, group.c, group.d};
    for (quint16 block : blocks) {
        for (int shift : {8, 0}) {
            hash ^= quint8(block >> shift);
            hash *= 0x100000001b3ULL;
        }
    }
}

QByteArray GroupDigest::hex() const
{
    // number() drops leading zeros; the padding keeps the digest at 16 digits.
    return QByteArray::number(hash, 16).rightJustified(16, '0');
}
