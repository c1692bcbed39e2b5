// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef RDSFILLER_H
#define RDSFILLER_H

#include "rdsgroup.h"

// The groups that keep the RDS signal going when the queue has run dry.
//
// They are type 15B groups (fast basic tuning and switching information),
// made of what the groups sent so far said: block A and C' the programme
// identification of the last group, block B and D the traffic programme
// flag and programme type of the last group and the traffic announcement
// flag, music/speech switch and decoder identification bits of the last
// 0A, 0B or 15B groups, the segment address of the decoder identification
// going round. A receiver takes them as good groups, so it keeps its block
// synchronisation, and they tell it nothing it does not know already: no
// programme service name, no radiotext, the same PI, PTY, TP and TA. A
// receiver that does not use 15B ignores them.
class RdsFiller
{
public:
    // Takes note of a group that went out.
    void observe(const RdsGroup &group);
    // Whether a group has gone out, so that there is a PI to repeat.
    bool ready() const { return known; }
    // The next filler group; only when ready().
    RdsGroup next();

private:
    bool known = false;
    quint16 pi = 0;
    bool tp = false;
    int pty = 0;
    bool ta = false;
    bool music = true; // music until a group says otherwise
    quint8 di = 0;     // decoder identification: bit (3 - address) per segment
    int address = 0;
};

#endif // RDSFILLER_H
