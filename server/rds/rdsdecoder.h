// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef RDSDECODER_H
#define RDSDECODER_H

#include <QString>

#include "rdsgroup.h"

// Decodes the programme data from a stream of groups the way a receiver
// does (IEC 62106): the programme identification, the programme service
// name (groups 0A and 0B) and the radiotext (groups 2A and 2B). Groups of
// other types, among them the other-network groups 14A and 14B, leave the
// station's own name and text alone.
//
// A group may come with blocks missing (a receiver log marks blocks it
// could not correct); feed() then uses only what the blocks present carry:
// the PI from block A, or from block C of a version-B group; a name
// segment needs blocks B and D, a 2A text segment B, C and D, a 2B one B
// and D.
//
// A name or text is published only once every one of its segments has
// arrived since the last publication, so one that changes in the middle of
// a cycle does not show as a mix of old and new. The name keeps all eight
// characters, padding included. A radiotext ends at the end-of-text mark
// 0x0D, at its full length (64 characters in 2A, 32 in 2B), or where the
// station starts the segment sequence over at address 0; it is published
// trimmed of surrounding spaces. A flip of the text A/B flag (or a change
// between 2A and 2B) throws away what was assembled of the old text.
class RdsDecoder
{
public:
    enum Change { NoChange = 0, PiChanged = 1, PsChanged = 2, RtChanged = 4 };
    // Takes one group; returns the Change bits of the values it changed.
    // blocks: the RdsGroup::Block bits of the blocks present.
    int feed(const RdsGroup &group, quint8 blocks = RdsGroup::AllBlocks);
    void reset();

    bool hasPi() const { return piKnown; }
    quint16 pi() const { return piCode; }
    // Four upper-case hex digits, or an empty text while no group arrived.
    QString piText() const;
    bool hasPs() const { return psKnown; }
    // All eight characters, padding included (empty while unknown).
    QString ps() const { return psText; }
    bool hasRadiotext() const { return rtKnown; }
    QString radiotext() const { return rtText; }

private:
    int feedPs(const RdsGroup &group);
    int feedRadiotext(const RdsGroup &group);
    int publishRadiotext(int codes);
    void clearRadiotextBuffer();

    bool piKnown = false;
    quint16 piCode = 0;

    quint8 psBuffer[8] = {};
    int psSegments = 0; // bit per segment received since the last publication
    bool psKnown = false;
    QString psText;

    quint8 rtBuffer[64] = {};
    int rtSegments = 0;
    int rtHighest = -1;     // highest segment address since the last publication
    int rtPrevious = -1;    // address of the segment before this one
    int rtTextHighest = -1; // highest segment address this text has had
    bool rtFlagKnown = false;
    bool rtFlag = false;     // text A/B flag of the text being assembled
    bool rtVersionB = false; // 2B carries two characters per group, 2A four
    bool rtKnown = false;
    QString rtText;
};

#endif // RDSDECODER_H
