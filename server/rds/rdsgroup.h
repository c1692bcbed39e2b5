// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef RDSGROUP_H
#define RDSGROUP_H

#include <QByteArray>
#include <QMetaType>

// One RDS group: four 16-bit blocks A B C D (without check words).
struct RdsGroup
{
    quint16 a = 0;
    quint16 b = 0;
    quint16 c = 0;
    quint16 d = 0;

    static constexpr quint16 TrafficProgrammeBit = 0x0400;
    static constexpr int ProgrammeTypeShift = 5;
    static constexpr quint16 ProgrammeTypeMask = 0x1F;
    static constexpr quint16 TrafficAnnouncementBit = 0x0010;

    // One bit per block, for groups of which a log holds only some blocks
    // (a receiver marks the ones it could not correct).
    enum Block : quint8 { BlockA = 1, BlockB = 2, BlockC = 4, BlockD = 8, AllBlocks = 15 };

    // Block B of every group: the group type code 0 to 15 (bits 15 to 12),
    // the version, A or B (bit 11), the traffic programme flag TP (bit 10)
    // and the programme type PTY, 0 to 31 (bits 9 to 5); the five bits below
    // are the group type's own.
    int type() const { return b >> 12; }
    bool versionB() const { return (b & 0x0800) != 0; }
    bool trafficProgramme() const { return (b & TrafficProgrammeBit) != 0; }
    int programmeType() const { return (b >> ProgrammeTypeShift) & ProgrammeTypeMask; }
    void setTrafficProgramme(bool tp);
    // Takes the low five bits of pty.
    void setProgrammeType(int pty);

    // Groups 0A, 0B and 15B also carry the traffic announcement flag TA
    // (bit 4 of block B); in other types that bit means something else.
    bool carriesTrafficAnnouncement() const { return type() == 0 || (type() == 15 && versionB()); }
    bool trafficAnnouncement() const { return (b & TrafficAnnouncementBit) != 0; }
    void setTrafficAnnouncement(bool ta);

    // The canonical line form: four upper-case four-digit hex blocks
    // separated by single spaces, without a terminator.
    QByteArray toLine() const;

    friend bool operator==(const RdsGroup &x, const RdsGroup &y)
    {
        return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d;
    }
    friend bool operator!=(const RdsGroup &x, const RdsGroup &y) { return !(x == y); }
};

Q_DECLARE_METATYPE(RdsGroup)

// A running 64-bit FNV-1a digest over groups in order (each group as its
// eight bytes A B C D, big-endian). Two sequences with the same digest and
// count are, for all practical purposes, the same sequence.
class GroupDigest
{
public:
    void add(const RdsGroup &group);
    quint64 value() const { return hash; }
    QByteArray hex() const;

private:
    quint64 hash = 0xcbf29ce484222325ULL;
};

#endif // RDSGROUP_H
