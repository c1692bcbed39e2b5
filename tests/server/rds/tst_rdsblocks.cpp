// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QtTest>

#include <random>

#include "rdsblocks.h"
#include "rdsdecoder.h"
#include "rdsencoder.h"
#include "rdsfiller.h"

// The 26-bit blocks on the air: check words, offset words, error detection
// and correction; and the filler groups that keep the signal going.
class TestRdsBlocks : public QObject
{
    Q_OBJECT
private slots:
    void generatorMatrix_data();
    void generatorMatrix();
    void checkWordsAddUp();
    void offsetWords_data();
    void offsetWords();
    void thirdBlockOffset();
    void bursts_data();
    void bursts();
    void flagsInBlockB_data();
    void flagsInBlockB();
    void fillerRepeatsWhatWasSent();
    void fillerChangesNothingDecoded();
};

void TestRdsBlocks::generatorMatrix_data()
{
    QTest::addColumn<quint16>("info");
    QTest::addColumn<quint16>("check");

    // The generator matrix of the standard: the check word of each
    // information bit alone (x^(25-i) modulo the generator polynomial).
    const quint16 rows[16] = {0x077, 0x2E7, 0x3AF, 0x30B, 0x359, 0x370, 0x1B8, 0x0DC,
                              0x06E, 0x037, 0x2C7, 0x3BF, 0x303, 0x35D, 0x372, 0x1B9};
    for (int i = 0; i < 16; ++i) {
        const quint16 info = quint16(0x8000 >> i);
        QTest::addRow("bit %d", 15 - i) << info << rows[i];
    }
}

void TestRdsBlocks::generatorMatrix()
{
    QFETCH(quint16, info);
    QFETCH(quint16, check);
    QCOMPARE(RdsBlocks::checkBits(info), check);
    // Block order on the air: information first, most significant bit first.
    QCOMPARE(RdsBlocks::encode(info, RdsBlocks::A),
             (quint32(info) << 10) | (check ^ RdsBlocks::offsetWord(RdsBlocks::A)));
}

void TestRdsBlocks::checkWordsAddUp()
{
    // The code is linear: any word's check bits are the sum of the rows of
    // its set bits.
    std::mt19937 random(26);
    for (int n = 0; n < 1000; ++n) {
        const quint16 info = quint16(random());
        quint16 sum = 0;
        for (int bit = 0; bit < 16; ++bit) {
            if (info & (1 << bit))
                sum ^= RdsBlocks::checkBits(quint16(1 << bit));
        }
        QCOMPARE(RdsBlocks::checkBits(info), sum);
    }
}

void TestRdsBlocks::offsetWords_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<quint16>("word");
    QTest::addColumn<int>("place");

    QTest::newRow("A") << int(RdsBlocks::A) << quint16(0x0FC) << 0;
    QTest::newRow("B") << int(RdsBlocks::B) << quint16(0x198) << 1;
    QTest::newRow("C") << int(RdsBlocks::C) << quint16(0x168) << 2;
    QTest::newRow("C'") << int(RdsBlocks::CPrime) << quint16(0x350) << 2;
    QTest::newRow("D") << int(RdsBlocks::D) << quint16(0x1B4) << 3;
}

void TestRdsBlocks::offsetWords()
{
    QFETCH(int, offset);
    QFETCH(quint16, word);
    QFETCH(int, place);
    const auto o = RdsBlocks::Offset(offset);
    QCOMPARE(RdsBlocks::offsetWord(o), word);
    // A block of zeros carries just the offset word; every error-free block
    // has the offset word as its syndrome and passes only in its own place.
    QCOMPARE(RdsBlocks::encode(0, o), quint32(word));
    std::mt19937 random{quint32(offset)};
    for (int n = 0; n < 200; ++n) {
        const quint16 info = quint16(random());
        const quint32 block = RdsBlocks::encode(info, o);
        QCOMPARE(RdsBlocks::syndrome(block), word);
        for (int p = 0; p < 4; ++p) {
            quint16 got = 0;
            RdsBlocks::Offset found = RdsBlocks::A;
            bool corrected = true;
            const bool ok = RdsBlocks::check(block, RdsBlocks::offsetsAt(p), 0, &got, &found,
                                             &corrected);
            QCOMPARE(ok, p == place);
            if (ok) {
                QCOMPARE(got, info);
                QCOMPARE(int(found), offset);
                QVERIFY(!corrected);
            }
        }
    }
}

void TestRdsBlocks::thirdBlockOffset()
{
    // Block C' stands in version-B groups, C in version A.
    quint32 blocks[4];
    RdsBlocks::encodeGroup(RdsGroup{0xD3C2, 0x0408, 0xE0CD, 0x504F}, blocks);
    QCOMPARE(RdsBlocks::syndrome(blocks[2]), RdsBlocks::offsetWord(RdsBlocks::C));
    RdsBlocks::encodeGroup(RdsGroup{0xD3C2, 0x0C08, 0xD3C2, 0x504F}, blocks);
    QCOMPARE(RdsBlocks::syndrome(blocks[0]), RdsBlocks::offsetWord(RdsBlocks::A));
    QCOMPARE(RdsBlocks::syndrome(blocks[1]), RdsBlocks::offsetWord(RdsBlocks::B));
    QCOMPARE(RdsBlocks::syndrome(blocks[2]), RdsBlocks::offsetWord(RdsBlocks::CPrime));
    QCOMPARE(RdsBlocks::syndrome(blocks[3]), RdsBlocks::offsetWord(RdsBlocks::D));
}

void TestRdsBlocks::bursts_data()
{
    QTest::addColumn<int>("maxBurst");
    QTest::newRow("detect only") << 0;
    QTest::newRow("correct 1") << 1;
    QTest::newRow("correct 2") << 2;
    QTest::newRow("correct 5") << 5;
}

void TestRdsBlocks::bursts()
{
    // Every error burst of up to ten bits is detected; bursts up to the
    // limit are corrected back to the block sent, wherever they fall.
    QFETCH(int, maxBurst);
    const quint16 info = 0x2F5A;
    for (int place = 0; place < 4; ++place) {
        const auto offset = RdsBlocks::Offset(place == 3 ? RdsBlocks::D : place);
        const quint32 block = RdsBlocks::encode(info, offset);
        for (int length = 1; length <= 10; ++length) {
            for (quint32 inner = 0; inner < (length > 2 ? 1u << (length - 2) : 1u); ++inner) {
                const quint32 burst = length == 1 ? 1u : (1u | (inner << 1) | (1u << (length - 1)));
                for (int shift = 0; shift + length <= RdsBlocks::BlockBits; ++shift) {
                    const quint32 received = block ^ (burst << shift);
                    QVERIFY(RdsBlocks::syndrome(received) != RdsBlocks::offsetWord(offset));
                    quint16 got = 0;
                    RdsBlocks::Offset found = RdsBlocks::A;
                    bool corrected = false;
                    // The block's own offset: C and C' together are told
                    // apart by the version in block B, not by the code.
                    const bool ok = RdsBlocks::check(received, RdsBlocks::bit(offset), maxBurst,
                                                     &got, &found, &corrected);
                    if (length <= maxBurst) {
                        QVERIFY2(ok && got == info && found == offset && corrected,
                                 qPrintable(
                                     QStringLiteral("burst %1 at %2").arg(burst, 0, 2).arg(shift)));
                    } else if (maxBurst == 0) {
                        QVERIFY(!ok);
                    }
                }
            }
        }
    }
}

// TP, PTY and TA where block B holds them; each setter changes its own bits
// and no other.
void TestRdsBlocks::flagsInBlockB_data()
{
    QTest::addColumn<quint16>("b");
    QTest::addColumn<bool>("tp");
    QTest::addColumn<int>("pty");
    QTest::addColumn<bool>("carriesTa");
    QTest::addColumn<bool>("ta");
    QTest::newRow("0A: TP, PTY 5, TA, speech, DI, segment 2")
        << quint16(0x0400 | (5 << 5) | 0x10 | 0x04 | 2) << true << 5 << true << true;
    QTest::newRow("0B: PTY 31, music")
        << quint16(0x0800 | (31 << 5) | 0x08) << false << 31 << true << false;
    QTest::newRow("2A: the text A/B flag is no TA")
        << quint16(0x2000 | (1 << 5) | 0x10 | 0xF) << false << 1 << false << true;
    QTest::newRow("15B: TA") << quint16(0xF800 | 0x0400 | 0x10) << true << 0 << true << true;
    QTest::newRow("15A") << quint16(0xF000 | (16 << 5)) << false << 16 << false << false;
    QTest::newRow("every bit") << quint16(0xFFFF) << true << 31 << true << true;
}

void TestRdsBlocks::flagsInBlockB()
{
    QFETCH(quint16, b);
    QFETCH(bool, tp);
    QFETCH(int, pty);
    QFETCH(bool, carriesTa);
    QFETCH(bool, ta);
    const RdsGroup group{0x1234, b, 0x5678, 0x9ABC};
    QCOMPARE(group.trafficProgramme(), tp);
    QCOMPARE(group.programmeType(), pty);
    QCOMPARE(group.carriesTrafficAnnouncement(), carriesTa);
    QCOMPARE(group.trafficAnnouncement(), ta);

    RdsGroup changed = group;
    changed.setTrafficProgramme(!tp);
    QCOMPARE(changed.trafficProgramme(), !tp);
    QCOMPARE(changed.b ^ b, 0x0400);
    changed = group;
    changed.setProgrammeType(pty ^ 0x15);
    QCOMPARE(changed.programmeType(), pty ^ 0x15);
    QCOMPARE((changed.b ^ b) & ~0x03E0, 0);
    changed.setProgrammeType(32 + pty); // only the low five bits count
    QCOMPARE(changed.b, b);
    changed.setTrafficAnnouncement(!ta);
    QCOMPARE(changed.trafficAnnouncement(), !ta);
    QCOMPARE(changed.b ^ b, 0x0010);
    QCOMPARE(changed.a, group.a);
    QCOMPARE(changed.c, group.c);
    QCOMPARE(changed.d, group.d);
}

void TestRdsBlocks::fillerRepeatsWhatWasSent()
{
    RdsFiller filler;
    QVERIFY(!filler.ready());
    // 0A: TP set, PTY 5, TA set, speech, DI bit 1 for segment 0 (d3) and
    // segment 2 (d1); then a 2A with a new PTY 6 and a new PI.
    filler.observe({0x1234, quint16(0x0400 | (5 << 5) | 0x10 | 0x04 | 0), 0xE0CD, 0x4142});
    filler.observe({0x1234, quint16(0x0400 | (5 << 5) | 0x10 | 0x00 | 1), 0xE0CD, 0x4344});
    filler.observe({0x1234, quint16(0x0400 | (5 << 5) | 0x10 | 0x04 | 2), 0xE0CD, 0x4546});
    filler.observe({0x5678, quint16(0x2400 | (6 << 5) | 0x3), 0x4142, 0x4344});
    QVERIFY(filler.ready());
    for (int round = 0; round < 2; ++round) {
        for (int address = 0; address < 4; ++address) {
            const RdsGroup g = filler.next();
            QCOMPARE(g.type(), 15);
            QVERIFY(g.versionB());
            QCOMPARE(g.a, quint16(0x5678));
            QCOMPARE(g.c, g.a);             // C' repeats the PI
            QCOMPARE(g.d, g.b);             // D repeats block B
            QCOMPARE((g.b >> 10) & 1, 1);   // TP
            QCOMPARE((g.b >> 5) & 0x1F, 6); // PTY
            QCOMPARE((g.b >> 4) & 1, 1);    // TA
            QCOMPARE((g.b >> 3) & 1, 0);    // speech
            QCOMPARE(g.b & 3, address);
            QCOMPARE((g.b >> 2) & 1, (address == 0 || address == 2) ? 1 : 0);
        }
    }
}

void TestRdsBlocks::fillerChangesNothingDecoded()
{
    RdsEncoderSettings settings;
    settings.pi = 0xD3C2;
    settings.ps = QStringLiteral("POLYBAND");
    settings.radiotexts = {QStringLiteral("Filler test")};
    QString error;
    const QList<RdsGroup> groups = RdsEncoder::encode(settings, &error);
    QVERIFY2(!groups.isEmpty(), qPrintable(error));
    RdsDecoder decoder;
    RdsFiller filler;
    for (const RdsGroup &g : groups) {
        decoder.feed(g);
        filler.observe(g);
    }
    QCOMPARE(decoder.ps(), QStringLiteral("POLYBAND"));
    QCOMPARE(decoder.radiotext(), QStringLiteral("Filler test"));
    for (int i = 0; i < 20; ++i)
        QCOMPARE(decoder.feed(filler.next()), int(RdsDecoder::NoChange));
    QCOMPARE(decoder.pi(), quint16(0xD3C2));
    // A text and a name that go on after the fillers are taken as before.
    for (const RdsGroup &g : groups)
        QCOMPARE(decoder.feed(g), int(RdsDecoder::NoChange));
}

QTEST_GUILESS_MAIN(TestRdsBlocks)
#include "tst_rdsblocks.moc"
