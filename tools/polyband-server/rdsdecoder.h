#ifndef RDSDECODER_H
#define RDSDECODER_H

#include <QString>

#include "rdsgroup.h"

// Decodes the programme data from a stream of groups: the programme
// identification (block A of every group), the programme service name
// (groups 0A and 0B) and the radiotext (groups 2A and 2B).
//
// A text is published only once every one of its segments has arrived
// since the last publication, so a text that changes in the middle of a
// cycle does not show as a mix of old and new for long. Published texts
// are trimmed of surrounding spaces.
class RdsDecoder
{
public:
    enum Change { NoChange = 0, PiChanged = 1, PsChanged = 2, RtChanged = 4 };

    // Takes one group; returns the Change bits of the values it changed.
    int feed(const RdsGroup &group);
    void reset();

    bool hasPi() const { return piKnown; }
    quint16 pi() const { return piCode; }
    // Four upper-case hex digits, or an empty text while no group arrived.
    QString piText() const;
    bool hasPs() const { return psKnown; }
    QString ps() const { return psText; }
    bool hasRadiotext() const { return rtKnown; }
    QString radiotext() const { return rtText; }

private:
    int feedPs(const RdsGroup &group);
    int feedRadiotext(const RdsGroup &group);
    void clearRadiotextBuffer();

    bool piKnown = false;
    quint16 piCode = 0;

    quint8 psBuffer[8] = {};
    int psSegments = 0; // bit per segment received since the last publication
    bool psKnown = false;
    QString psText;

    quint8 rtBuffer[64] = {};
    int rtSegments = 0;
    bool rtFlagKnown = false;
    bool rtFlag = false;      // text A/B flag of the text being assembled
    bool rtVersionB = false;  // 2B carries two characters per group, 2A four
    bool rtKnown = false;
    QString rtText;
};

#endif // RDSDECODER_H
