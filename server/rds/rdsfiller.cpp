// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "rdsfiller.h"

void RdsFiller::observe(const RdsGroup &group)
{
    known = true;
    pi = group.a;
    tp = group.trafficProgramme();
    pty = group.programmeType();
    // 0A, 0B and 15B carry TA, M/S and one decoder-identification bit in
    // the low five bits of block B.
    if (group.carriesTrafficAnnouncement()) {
        ta = group.trafficAnnouncement();
        music = group.b & 0x0008;
        const int segment = group.b & 0x3;
        const quint8 mask = quint8(1u << (3 - segment));
        di = (group.b & 0x0004) ? quint8(di | mask) : quint8(di & ~mask);
    }
}

RdsGroup RdsFiller::next()
{
    const bool diBit = di & (1u << (3 - address));
    RdsGroup group{pi, quint16(0xF800 | (music ? 0x08 : 0) | (diBit ? 0x04 : 0) | address), pi, 0};
    group.setTrafficProgramme(tp);
    group.setProgrammeType(pty);
    group.setTrafficAnnouncement(ta);
    group.d = group.b;
    address = (address + 1) % 4;
    return group;
}
