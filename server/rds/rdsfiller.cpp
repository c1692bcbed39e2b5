// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "rdsfiller.h"

void RdsFiller::observe(const RdsGroup &group)
{
    known = true;
    pi = group.a;
    tpPty = group.b & 0x07E0;
    const int type = group.type();
    // 0A, 0B and 15B carry TA, M/S and one decoder-identification bit in
    // the low five bits of block B.
    if (type == 0 || (type == 15 && group.versionB())) {
        ta = group.b & 0x0010;
        music = group.b & 0x0008;
        const int segment = group.b & 0x3;
        const quint8 mask = quint8(1u << (3 - segment));
        di = (group.b & 0x0004) ? quint8(di | mask) : quint8(di & ~mask);
    }
}

RdsGroup RdsFiller::next()
{
    const bool diBit = di & (1u << (3 - address));
    const quint16 b = quint16(0xF800 | tpPty | (ta ? 0x10 : 0) | (music ? 0x08 : 0)
                              | (diBit ? 0x04 : 0) | address);
    address = (address + 1) % 4;
    return RdsGroup{pi, b, pi, b};
}
