// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "rdsblocks.h"

#include <array>

namespace RdsBlocks {

namespace {

constexpr quint16 Offsets[OffsetCount] = {0x0FC, 0x198, 0x168, 0x350, 0x1B4};

// For every syndrome, the error burst of at most `limit` bits that causes
// it (0: none). Bursts of up to five bits have syndromes of their own, so
// no two bursts share an entry.
struct BurstTable
{
    std::array<quint32, 1024> pattern{};

    explicit BurstTable(int limit)
    {
        for (int length = 1; length <= limit; ++length) {
            // Bursts of this length: first and last bit set, any inner bits.
            const int inner = length > 2 ? length - 2 : 0;
            for (quint32 middle = 0; middle < (1u << inner); ++middle) {
                const quint32 burst = length == 1 ? 1u
                                                  : (1u | (middle << 1) | (1u << (length - 1)));
                for (int shift = 0; shift + length <= BlockBits; ++shift) {
                    const quint32 error = burst << shift;
                    quint32 &slot = pattern[syndrome(error)];
                    if (slot == 0)
                        slot = error;
                }
            }
        }
    }
};

const BurstTable &burstTable(int limit)
{
    static const BurstTable tables[6] = {BurstTable(0), BurstTable(1), BurstTable(2),
                                         BurstTable(3), BurstTable(4), BurstTable(5)};
    return tables[qBound(0, limit, 5)];
}

} // namespace

quint16 offsetWord(Offset offset)
{
    return Offsets[offset];
}

quint16 checkBits(quint16 info)
{
    quint32 remainder = 0;
    for (int bit = 15; bit >= 0; --bit) {
        // Long division of info * x^10, one information bit at a time.
        const bool top = ((remainder >> 9) & 1) != ((info >> bit) & 1);
        remainder = (remainder << 1) & 0x3FF;
        if (top)
            remainder ^= Generator & 0x3FF;
    }
    return quint16(remainder);
}

quint32 encode(quint16 info, Offset offset)
{
    return (quint32(info) << 10) | (checkBits(info) ^ Offsets[offset]);
}

quint16 syndrome(quint32 word)
{
    quint32 r = word & 0x3FFFFFF;
    for (int bit = BlockBits - 1; bit >= 10; --bit) {
        if (r & (1u << bit))
            r ^= Generator << (bit - 10);
    }
    return quint16(r);
}

void encodeGroup(const RdsGroup &group, quint32 blocks[4])
{
    blocks[0] = encode(group.a, A);
    blocks[1] = encode(group.b, B);
    blocks[2] = encode(group.c, group.versionB() ? CPrime : C);
    blocks[3] = encode(group.d, D);
}

quint8 offsetsAt(int place)
{
    switch (place) {
    case 0:
        return bit(A);
    case 1:
        return bit(B);
    case 2:
        return quint8(bit(C) | bit(CPrime));
    default:
        return bit(D);
    }
}

bool check(quint32 word, quint8 allowed, int maxBurst, quint16 *info, Offset *offset,
           bool *corrected)
{
    const quint16 s = syndrome(word);
    for (int o = 0; o < OffsetCount; ++o) {
        if ((allowed & bit(Offset(o))) && s == Offsets[o]) {
            *info = quint16(word >> 10);
            *offset = Offset(o);
            *corrected = false;
            return true;
        }
    }
    if (maxBurst <= 0)
        return false;
    const BurstTable &table = burstTable(maxBurst);
    for (int o = 0; o < OffsetCount; ++o) {
        if (!(allowed & bit(Offset(o))))
            continue;
        const quint32 error = table.pattern[s ^ Offsets[o]];
        if (error != 0) {
            *info = quint16((word ^ error) >> 10);
            *offset = Offset(o);
            *corrected = true;
            return true;
        }
    }
    return false;
}

} // namespace RdsBlocks
