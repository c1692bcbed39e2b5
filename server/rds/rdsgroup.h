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

    // One bit per block, for groups of which a log holds only some blocks
    // (a receiver marks the ones it could not correct).
    enum Block : quint8 { BlockA = 1, BlockB = 2, BlockC = 4, BlockD = 8, AllBlocks = 15 };

    // Group type code 0 to 15 and version (A or B) from block B.
    int type() const { return b >> 12; }
    bool versionB() const { return (b & 0x0800) != 0; }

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
