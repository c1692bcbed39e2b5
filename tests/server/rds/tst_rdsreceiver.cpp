// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QtTest>

#include "logline.h"
#include "rdsdecoder.h"

// The decoder fed like a receiver: small logs written from the group
// layout (IEC 62106), each a list of log lines, with the PI, name and
// radiotexts a receiver shows for them.
class TestRdsReceiver : public QObject
{
    Q_OBJECT
private slots:
    void decodes_data();
    void decodes();
};

namespace {

using Lines = QStringList;

QString hex(quint16 value)
{
    return QString::number(value, 16).toUpper().rightJustified(4, u'0');
}

QString line(quint16 a, quint16 b, quint16 c, quint16 d)
{
    return QStringList{hex(a), hex(b), hex(c), hex(d)}.join(u' ');
}

quint16 pair(const QByteArray &codes, int at)
{
    return quint16((quint8(codes.at(at)) << 8) | quint8(codes.at(at + 1)));
}

// 0A (or 0B, where block C repeats the PI): the segment address in the
// last two bits of block B, two characters in block D.
QString ps(quint16 pi, int segment, const QByteArray &two, bool versionB = false)
{
    const quint16 b = quint16((versionB ? 0x0800 : 0) | 0x0008 | segment);
    return line(pi, b, versionB ? pi : 0xE0CD, pair(two, 0));
}

Lines psName(quint16 pi, const QByteArray &eight, bool versionB = false)
{
    Lines lines;
    for (int segment = 0; segment < 4; ++segment)
        lines.append(ps(pi, segment, eight.mid(2 * qsizetype(segment), 2), versionB));
    return lines;
}

// 2A: text A/B flag in bit 4 of block B, the segment address in its last
// four bits, four characters in blocks C and D.
QString rtA(quint16 pi, bool flag, int segment, const QByteArray &four)
{
    return line(pi, quint16(0x2000 | (flag ? 0x10 : 0) | segment), pair(four, 0), pair(four, 2));
}

// 2B: block C repeats the PI, two characters in block D.
QString rtB(quint16 pi, bool flag, int segment, const QByteArray &two)
{
    return line(pi, quint16(0x2800 | (flag ? 0x10 : 0) | segment), pi, pair(two, 0));
}

// 14A: block C carries variant data (variants 0 to 3: two characters of
// the other network's name), block D the other network's PI.
QString eonA(quint16 pi, int variant, const QByteArray &two, quint16 otherPi)
{
    return line(pi, quint16(0xE000 | variant), pair(two, 0), otherPi);
}

// Replaces block number `block` (0 = A) by "----".
QString without(const QString &group, int block)
{
    QStringList words = group.split(u' ');
    words[block] = QStringLiteral("----");
    return words.join(u' ');
}

// A radiotext in 2A (four characters a group) or 2B (two) groups, the
// segments in the given order (all of them in turn by default).
Lines text(quint16 pi, bool versionB, bool flag, const QByteArray &codes, QList<int> order)
{
    const int width = versionB ? 2 : 4;
    QByteArray padded = codes;
    while (padded.size() % width)
        padded.append(' ');
    if (order.isEmpty()) {
        for (int s = 0; s < padded.size() / width; ++s)
            order.append(s);
    }
    Lines lines;
    for (int s : order) {
        const QByteArray chunk = padded.mid(qsizetype(width) * s, width);
        lines.append(versionB ? rtB(pi, flag, s, chunk) : rtA(pi, flag, s, chunk));
    }
    return lines;
}

Lines text2A(quint16 pi, bool flag, const QByteArray &codes, const QList<int> &order = {})
{
    return text(pi, false, flag, codes, order);
}

Lines text2B(quint16 pi, bool flag, const QByteArray &codes, const QList<int> &order = {})
{
    return text(pi, true, flag, codes, order);
}

} // namespace

void TestRdsReceiver::decodes_data()
{
    QTest::addColumn<Lines>("log");
    QTest::addColumn<QString>("pi");
    QTest::addColumn<QString>("ps");        // all eight characters; empty while unknown
    QTest::addColumn<QStringList>("texts"); // every radiotext published, in order

    const quint16 own = 0x1A2B;
    const quint16 other = 0x5C6D;
    const QString none;

    // The programme identification.
    QTest::newRow("PI from block A")
        << Lines{line(own, 0x4000, 0, 0)} << "1A2B" << none << QStringList();
    QTest::newRow("PI from block C of a version-B group")
        << Lines{without(ps(own, 0, "AB", true), 0)} << "1A2B" << none << QStringList();
    QTest::newRow("block C of a version-A group is no PI")
        << Lines{without(ps(own, 0, "AB"), 0)} << "" << none << QStringList();
    QTest::newRow("block B missing: only the PI")
        << Lines{without(ps(own, 0, "AB", true), 1)} << "1A2B" << none << QStringList();

    // The programme service name keeps its eight characters.
    QTest::newRow("name from 0A, padding kept") << psName(own, " POP    ") << "1A2B"
                                                << " POP    " << QStringList();
    QTest::newRow("name from 0B") << psName(own, "RADIO 7 ", true) << "1A2B"
                                  << "RADIO 7 " << QStringList();
    QTest::newRow("name without block A")
        << Lines{without(ps(own, 0, "PO"), 0), without(ps(own, 1, "LY"), 0),
                 without(ps(own, 2, "BA"), 0), without(ps(own, 3, "ND"), 0)}
        << ""
        << "POLYBAND" << QStringList();
    QTest::newRow("a segment without block D counts not")
        << Lines{ps(own, 0, "PO"), ps(own, 1, "LY"), ps(own, 2, "BA"), without(ps(own, 3, "ND"), 3)}
        << "1A2B" << none << QStringList();
    QTest::newRow("other network's name and PI (14A) never the own")
        << (psName(own, "OWN     ")
            + Lines{eonA(own, 0, "OT", other), eonA(own, 1, "HE", other), eonA(own, 2, "R ", other),
                    eonA(own, 3, "NET ", other), without(eonA(own, 0, "OT", other), 0)})
        << "1A2B"
        << "OWN     " << QStringList();
    QTest::newRow("14B carries the own PI in block C")
        << Lines{without(line(own, 0xE800, own, other), 0)} << "1A2B" << none << QStringList();

    // Radiotext.
    QTest::newRow("2A ended by 0x0D")
        << text2A(own, false, "Hallo Welt\r") << "1A2B" << none << QStringList{"Hallo Welt"};
    QTest::newRow("2A of 64 without end mark")
        << text2A(own, false, QByteArray("Polyband").repeated(8),
                  {15, 3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14})
        << "1A2B" << none << QStringList{QString(QStringLiteral("Polyband")).repeated(8)};
    QTest::newRow("2B ended by 0x0D")
        << text2B(own, false, "Kurz\r") << "1A2B" << none << QStringList{"Kurz"};
    QTest::newRow("2B of 32 without end mark")
        << text2B(own, true, QByteArray("0123456789abcdef").repeated(2)) << "1A2B" << none
        << QStringList{"0123456789abcdef0123456789abcdef"};
    QTest::newRow("2A shorter, no end mark, published when the segments start over")
        << text2A(own, false, "Nachrichten!", {0, 1, 2, 0}) << "1A2B" << none
        << QStringList{"Nachrichten!"};
    QTest::newRow("2B shorter, no end mark, published when the segments start over")
        << text2B(own, false, "Wetter", {0, 1, 2, 0, 1}) << "1A2B" << none << QStringList{"Wetter"};
    QTest::newRow("no end mark, nothing before the segments start over")
        << text2A(own, false, "Nachrichten!", {0, 1, 2}) << "1A2B" << none << QStringList();
    QTest::newRow("no end mark, a segment missing in the cycle")
        << text2A(own, false, "Nachrichten!", {0, 2, 0}) << "1A2B" << none << QStringList();
    QTest::newRow("no end mark, a cycle that lost its last segment is not published short")
        << text2A(own, false, "Nachrichten!", {0, 1, 2, 0, 1, 0, 1, 2, 0}) << "1A2B" << none
        << QStringList{"Nachrichten!"};
    QTest::newRow("end mark, a cycle that lost the segment with the mark is not published short")
        << text2A(own, false, "Verkehr um 9\r", {0, 1, 2, 3, 0, 1, 2, 0}) << "1A2B" << none
        << QStringList{"Verkehr um 9"};
    QTest::newRow("the A/B flag clears what was assembled")
        << (text2A(own, false, "AAAABBBBCC\r", {1, 2}) + text2A(own, true, "XXXXYY\r", {0})
            + text2A(own, true, "XXXXYY\r", {1}))
        << "1A2B" << none << QStringList{"XXXXYY"};
    QTest::newRow("a change from 2A to 2B starts afresh")
        << (text2A(own, false, "AAAABBBB\r", {1, 2}) + text2B(own, false, "XXXX\r", {0, 2, 1}))
        << "1A2B" << none << QStringList{"XXXX"};
    QTest::newRow("2A segment without block C is skipped")
        << Lines{rtA(own, false, 0, "Ja, "), rtA(own, false, 2, "\r   "),
                 without(rtA(own, false, 1, "bitt"), 2), rtA(own, false, 1, "gern")}
        << "1A2B" << none << QStringList{"Ja, gern"};
    QTest::newRow("texts in turn under the A/B flag")
        << (text2A(own, false, "Erster\r") + text2A(own, true, "Zweiter\r")
            + text2A(own, false, "Erster\r"))
        << "1A2B" << none << QStringList{"Erster", "Zweiter", "Erster"};

    // The character set: one code from each column 0x8 to 0xF.
    QTest::newRow("character set 0x80-0xFF")
        << text2A(own, false, "\x8D\x91\xA9\xBD\xC2\xDC\xE3\xF1\r") << "1A2B" << none
        << QStringList{QStringLiteral("ßä€½ÉšŒå")};
    QTest::newRow("character set in the name") << psName(own, "K\x97LN \xA9\xB0\xFF") << "1A2B"
                                               << QStringLiteral("KöLN €º ") << QStringList();
}

void TestRdsReceiver::decodes()
{
    QFETCH(Lines, log);
    QFETCH(QString, pi);
    QFETCH(QString, ps);
    QFETCH(QStringList, texts);

    RdsDecoder decoder;
    QStringList published;
    for (const QString &text : log) {
        const LogLine parsed = LogLine::classify(text.toLatin1());
        QVERIFY2(parsed.kind == LogLine::Group || parsed.kind == LogLine::Partial,
                 qPrintable(text));
        if (decoder.feed(parsed.group, parsed.blocks) & RdsDecoder::RtChanged)
            published.append(decoder.radiotext());
    }
    QCOMPARE(decoder.piText(), pi);
    QCOMPARE(decoder.ps(), ps);
    QCOMPARE(decoder.hasPs(), !ps.isEmpty());
    QCOMPARE(published, texts);
}

QTEST_GUILESS_MAIN(TestRdsReceiver)
#include "tst_rdsreceiver.moc"
