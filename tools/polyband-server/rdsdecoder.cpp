/*
 * Builds the station code, name and radiotext out of single groups. feed() checks block A of each
 * group against the stored code, passes types 0 and 2 on to a text assembler and ORs the change
 * bits together. Both assemblers fill a buffer by segment address and note arrivals in a bit mask,
 * so segments may come in any order; publishing restarts the mask.
 */
#include "rdsdecoder.h"

#include <cstring>

#include "rdscharset.h"

namespace {

const quint8 endOfText = 0x0D;

} // namespace

int RdsDecoder::feed(const RdsGroup &group)
{
    int changes = NoChange;
    if (!piKnown || group.a != piCode) {
        piKnown = true;
        piCode = group.a;
        changes |= PiChanged;
    }
    switch (group.type()) {
    case 0:
        changes |= feedPs(group);
        break;
    case 2:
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
    // The low two bits of block B pick one of four character pairs, so segment 2 fills bytes 4 and
    // 5.
    const int segment = group.b & 0x3;
    psBuffer[2 * segment] = quint8(group.d >> 8);
    psBuffer[2 * segment + 1] = quint8(group.d);
    psSegments |= 1 << segment;
    if (psSegments != 0xF)
        return NoChange;
    // Restarts even if the text proves unchanged, so the next comparison again waits for all four
    // segments.
    psSegments = 0;
    const QString text = RdsCharset::decode(psBuffer, 8).trimmed();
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
    // At most segment 15 with width 4, which fills bytes 60 to 63, the end of the buffer.
    quint8 *at = rtBuffer + segment * width;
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

    // Complete once every segment up to the one holding the end-of-text
    // mark (or all sixteen) has arrived.
    int length = -1;
    // Returns at the first segment not yet received, before reading its bytes, which may be left
    // from an earlier round. With width 4, a mark at byte 1 of segment 2 gives length 9, and later
    // segments are not needed.
    for (int s = 0; s < 16 && length < 0; ++s) {
        if (!(rtSegments & (1 << s)))
            return NoChange;
        for (int k = 0; k < width; ++k) {
            if (rtBuffer[s * width + k] == endOfText) {
                length = s * width + k;
                break;
            }
        }
    }
    if (length < 0)
        length = 16 * width;
    rtSegments = 0;
    const QString text = RdsCharset::decode(rtBuffer, length).trimmed();
    if (rtKnown && text == rtText)
        return NoChange;
    rtKnown = true;
    rtText = text;
    return RtChanged;
}
