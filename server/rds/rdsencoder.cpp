// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "rdsencoder.h"

#include <QByteArray>

#include "rdscharset.h"

namespace {

// Turns station settings into the list of RDS groups that carries them. encode() runs the whole
// job: it validates first, builds the four name groups once, then interleaves them with the groups
// of each radiotext in turn. On the way, text becomes character codes, pairs of codes become
// 16-bit blocks, and groupOf() adds block B. psGroups() and radiotextGroups() do not validate, so
// a direct caller must pass text the repertoire can carry.
QByteArray toCodes(const QString &text)
{
    QByteArray codes;
    codes.reserve(text.size());
    for (QChar ch : text)
        codes.append(char(RdsCharset::fromUnicode(ch)));
    return codes;
}

// The first code takes the high byte. The casts to quint8 keep codes from 0x80 up from being
// sign-extended over the other byte.
quint16 pair(const QByteArray &codes, int at)
{
    return quint16((quint8(codes[at]) << 8) | quint8(codes[at + 1]));
}

// A version A group of the station: its PI, TP and PTY, the type's own
// bits of block B, and blocks C and D.
RdsGroup groupOf(const RdsEncoderSettings &s, int type, int low, quint16 c, quint16 d)
{
    // low must stay within bits 4 to 0, since setProgrammeType() overwrites bits 9 to 5; bit 11
    // stays clear, which makes this version A.
    RdsGroup group{s.pi, quint16((type << 12) | low), c, d};
    group.setTrafficProgramme(s.tp);
    group.setProgrammeType(s.pty);
    return group;
}

} // namespace

QString RdsEncoder::validate(const RdsEncoderSettings &s)
{
    if (s.ps.size() > 8)
        return QStringLiteral("programme service name longer than 8 characters");
    if (s.pty < 0 || s.pty > 31)
        return QStringLiteral("programme type outside 0..31");
    if (s.groups < 0)
        return QStringLiteral("negative group count");
    // Collects from the name and all the texts, so that one message lists every character at
    // fault.
    QString bad = RdsCharset::unencodable(s.ps);
    for (const QString &rt : s.radiotexts) {
        if (rt.size() > 64)
            return QStringLiteral("radiotext longer than 64 characters: %1").arg(rt);
        for (QChar ch : RdsCharset::unencodable(rt)) {
            if (!bad.contains(ch))
                bad.append(ch);
        }
    }
    if (!bad.isEmpty())
        return QStringLiteral("characters RDS cannot carry: %1").arg(bad);
    return QString();
}

QList<RdsGroup> RdsEncoder::psGroups(const RdsEncoderSettings &s)
{
    const QByteArray codes = toCodes(s.ps.leftJustified(8, u' ', true));
    QList<RdsGroup> groups;
    for (int segment = 0; segment < 4; ++segment) {
        // 0A: music/speech set to music, decoder identification bit 3
        // (stereo) in segment 0, no alternative frequencies in block C.
        const int low = 0x08 | (segment == 0 ? 0x04 : 0) | segment;
        groups.append(groupOf(s, 0, low, 0xE0CD, pair(codes, 2 * segment)));
    }
    return groups;
}

QList<RdsGroup> RdsEncoder::radiotextGroups(const RdsEncoderSettings &s, const QString &text,
                                            bool abFlag)
{
    // A text of 5 characters gets the mark as its sixth code and two spaces, giving 8 codes or two
    // groups. An empty text still gives one group, so encode() never divides by an empty list.
    QByteArray codes = toCodes(text.left(64));
    if (codes.size() < 64)
        codes.append(char(0x0D));
    while (codes.size() % 4)
        codes.append(' ');
    QList<RdsGroup> groups;
    for (int segment = 0; segment < codes.size() / 4; ++segment) {
        const int low = (abFlag ? 0x10 : 0) | segment;
        groups.append(groupOf(s, 2, low, pair(codes, 4 * segment), pair(codes, 4 * segment + 2)));
    }
    return groups;
}

QList<RdsGroup> RdsEncoder::encode(const RdsEncoderSettings &s, QString *error)
{
    const QString problem = validate(s);
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return {};
    }
    const QList<RdsGroup> ps = psGroups(s);
    const QStringList texts = s.radiotexts.isEmpty() ? QStringList() : s.radiotexts;
    QList<RdsGroup> out;

    if (texts.isEmpty()) {
        const int total = s.groups > 0 ? s.groups : 4;
        while (out.size() < total)
            out.append(ps[out.size() % 4]);
        return out;
    }

    for (int t = 0; t < texts.size(); ++t) {
        const QList<RdsGroup> rt = radiotextGroups(s, texts[t], t % 2 == 1);
        // One round: the service name and the radiotext, interleaved four
        // by four, until both have gone out completely at least once.
        int share = 0;
        if (s.groups > 0) {
            // The remainder goes to the first texts: 50 groups over 3 texts give 17, 17 and 16.
            share = s.groups / int(texts.size());
            if (t < s.groups % texts.size())
                ++share;
            // A text of 5 groups needs two rounds of eight, so a share below 16 fails, and the
            // groups already built for earlier texts are dropped.
            if (share < (int(rt.size()) + 3) / 4 * 8) {
                if (error)
                    *error = QStringLiteral("too few groups to carry every text once");
                return {};
            }
        } else {
            const int rounds = (int(rt.size()) + 3) / 4;
            share = rounds * 8;
        }
        int psIndex = 0;
        int rtIndex = 0;
        // With 5 text groups and a share of 16, the second text run sends segment 4 and then 0, 1
        // and 2 again.
        for (int n = 0; n < share; ++n) {
            if ((n / 4) % 2 == 0)
                out.append(ps[psIndex++ % 4]);
            else
                out.append(rt[rtIndex++ % rt.size()]);
        }
    }
    return out;
}
