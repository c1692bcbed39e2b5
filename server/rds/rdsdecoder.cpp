// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "rdsdecoder.h"

#include <cstring>

#include "rdscharset.h"

namespace {

const quint8 endOfText = 0x0D;

} // namespace

int RdsDecoder::feed(const RdsGroup &group, quint8 blocks)
{
    int changes = NoChange;
    const bool haveB = blocks & RdsGroup::BlockB;
    // Version-B groups repeat the PI in block C.
    std::optional<quint16> pi;
    if (blocks & RdsGroup::BlockA)
        pi = group.a;
    else if (haveB && group.versionB() && (blocks & RdsGroup::BlockC))
        pi = group.c;
    if (pi && (!piKnown || *pi != piCode)) {
        piKnown = true;
        piCode = *pi;
        changes |= PiChanged;
    }
    if (!haveB || !(blocks & RdsGroup::BlockD))
        return changes;
    switch (group.type()) {
    case 0:
        changes |= feedPs(group);
        break;
    case 2:
        if (group.versionB() || (blocks & RdsGroup::BlockC))
            changes |= feedRadiotext(group);
        break;
    default:
        break;
    }
    return changes;
}

void RdsDecoder::reset()
{
    *this = RdsDecoder();
}

QString RdsDecoder::piText() const
{
    if (!piKnown)
        return QString();
    return QString::number(piCode, 16).toUpper().rightJustified(4, u'0');
}

int RdsDecoder::feedPs(const RdsGroup &group)
{
    const qsizetype segment = group.b & 0x3;
    psBuffer[2 * segment] = quint8(group.d >> 8);
    psBuffer[2 * segment + 1] = quint8(group.d);
    psSegments |= 1 << segment;
    if (psSegments != 0xF)
        return NoChange;
    psSegments = 0;
    const QString text = RdsCharset::decode(psBuffer, 8);
    if (psKnown && text == psText)
        return NoChange;
    psKnown = true;
    psText = text;
    return PsChanged;
}

void RdsDecoder::clearRadiotextBuffer()
{
    std::memset(rtBuffer, ' ', sizeof rtBuffer);
    rtSegments = 0;
    rtHighest = -1;
    rtPrevious = -1;
    rtTextHighest = -1;
}

int RdsDecoder::publishRadiotext(int codes)
{
    int length = codes;
    for (int i = 0; i < codes; ++i) {
        if (rtBuffer[i] == endOfText) {
            length = i;
            break;
        }
    }
    rtSegments = 0;
    rtHighest = -1;
    const QString text = RdsCharset::decode(rtBuffer, length).trimmed();
    if (rtKnown && text == rtText)
        return NoChange;
    rtKnown = true;
    rtText = text;
    return RtChanged;
}

int RdsDecoder::feedRadiotext(const RdsGroup &group)
{
    const bool flag = (group.b & 0x10) != 0;
    const bool versionB = group.versionB();
    // A new text (flag toggled) or the other group version starts afresh.
    if (!rtFlagKnown || flag != rtFlag || versionB != rtVersionB)
        clearRadiotextBuffer();
    rtFlagKnown = true;
    rtFlag = flag;
    rtVersionB = versionB;

    const int segment = group.b & 0xF;
    const int width = versionB ? 2 : 4;
    int changes = NoChange;
    // The station starts over at address 0: a text sent without an end
    // mark in fewer than sixteen segments is complete once every segment
    // up to the highest one seen has arrived. A cycle that lost its last
    // segments (its highest address is below one this text has had, as
    // when the segment with an end mark was lost) publishes nothing.
    if (segment == 0 && rtPrevious > 0 && rtHighest >= 0 && rtHighest == rtTextHighest
        && rtSegments == (2 << rtHighest) - 1)
        changes |= publishRadiotext((rtHighest + 1) * width);
    rtPrevious = segment;

    quint8 *at = rtBuffer + qsizetype(segment) * width;
    if (versionB) {
        at[0] = quint8(group.d >> 8);
        at[1] = quint8(group.d);
    } else {
        at[0] = quint8(group.c >> 8);
        at[1] = quint8(group.c);
        at[2] = quint8(group.d >> 8);
        at[3] = quint8(group.d);
    }
    rtSegments |= 1 << segment;
    rtHighest = qMax(rtHighest, segment);
    rtTextHighest = qMax(rtTextHighest, segment);

    // Complete once every segment up to the one holding the end-of-text
    // mark (or all sixteen) has arrived.
    for (int s = 0; s < 16; ++s) {
        if (!(rtSegments & (1 << s)))
            return changes;
        for (int k = 0; k < width; ++k) {
            if (rtBuffer[s * width + k] == endOfText)
                return changes | publishRadiotext(s * width + k + 1);
        }
    }
    return changes | publishRadiotext(16 * width);
}
