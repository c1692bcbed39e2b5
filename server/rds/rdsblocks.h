// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef RDSBLOCKS_H
#define RDSBLOCKS_H

#include <QtGlobal>

#include "rdsgroup.h"

// The 26-bit blocks of the RDS baseband (IEC 62106): 16 information bits,
// most significant first, followed by a 10-bit check word. The check word
// is the remainder of the information bits times x^10 divided by the
// generator polynomial x^10 + x^8 + x^7 + x^5 + x^4 + x^3 + 1, added
// (modulo 2) to the offset word of the block's place in the group.
namespace RdsBlocks {

enum Offset { A, B, C, CPrime, D, OffsetCount };

constexpr quint32 Generator = 0x5B9; // x^10 + x^8 + x^7 + x^5 + x^4 + x^3 + 1
constexpr int BlockBits = 26;
constexpr int GroupBits = 4 * BlockBits;

quint16 offsetWord(Offset offset);

// The ten check bits of info in place offset, without the offset word.
quint16 checkBits(quint16 info);

// The whole block: info in bits 25..10, check word in bits 9..0.
quint32 encode(quint16 info, Offset offset);

// The remainder of a received 26-bit word divided by the generator: the
// offset word itself for a block received without error.
quint16 syndrome(quint32 word);

// The four blocks of a group, in the order they go out; block 3 takes
// offset C' in a version-B group (bit 11 of block B set), C otherwise.
void encodeGroup(const RdsGroup &group, quint32 blocks[4]);

// A set of offsets, one bit per Offset.
constexpr quint8 bit(Offset offset)
{
    return quint8(1u << offset);
}
// The offsets the block at place 0..3 of a group may have: C or C' for
// the third.
quint8 offsetsAt(int place);

// Checks a received word against the allowed offsets and corrects an error
// burst of at most maxBurst bits (the code corrects bursts of up to five).
// Returns false when the word is neither right nor correctable; otherwise
// *info holds the information bits, *offset the offset found and
// *corrected whether bits were changed.
bool check(quint32 word, quint8 allowed, int maxBurst, quint16 *info, Offset *offset,
           bool *corrected);

} // namespace RdsBlocks

#endif // RDSBLOCKS_H
