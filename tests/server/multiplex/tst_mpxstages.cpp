// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QtTest>

#include <cmath>
#include <random>

#include "mpxshaping.h"
#include "mpxstages.h"
#include "rdsblocks.h"

using namespace MpxStages;

// The demodulator's stages one by one, each on a signal whose answer is
// known: a generated pilot, data shaped as the modulator shapes it, half
// bits and bits written by hand.
class TestMpxStages : public QObject
{
    Q_OBJECT
private slots:
    void pilot_data();
    void pilot();
    void carrier_data();
    void carrier();
    void clock_data();
    void clock();
    void clockRefused_data();
    void clockRefused();
    void pairing_data();
    void pairing();
    void differential_data();
    void differential();
    void groups_data();
    void groups();
    void rdsLevelOfGoodBlocks();
};

namespace {

constexpr double Pi = Mpx::Pi;
// The baseband rate of 192 and 228 kHz recordings.
constexpr double Rate = 12000;

using Complex = std::complex<double>;

std::vector<quint8> randomSymbols(size_t count, quint32 seed)
{
    std::mt19937 random(seed);
    std::vector<quint8> symbols(count);
    for (quint8 &s : symbols)
        s = quint8(random() & 1);
    return symbols;
}

// What the front end makes of a subcarrier carrying these biphase symbols:
// the modulator's symbol response, the first beginning `start` bits in, at
// `bitRate`, turned by `turn(m)` radians at sample m.
template<typename Turn>
Baseband shapedSymbols(const std::vector<quint8> &symbols, double start, double bitRate, Turn turn)
{
    const double samplesPerBit = Rate / bitRate;
    const size_t count = size_t((start + double(symbols.size()) + 2) * samplesPerBit);
    std::vector<double> data(count, 0);
    for (size_t k = 0; k < symbols.size(); ++k) {
        const double at = start + double(k);
        const qint64 from = std::max<qint64>(0, qint64((at - Mpx::PulseHalfWidth) * samplesPerBit));
        const qint64 to = std::min<qint64>(qint64(count),
                                           qint64((at + Mpx::PulseHalfWidth + 1) * samplesPerBit));
        for (qint64 m = from; m < to; ++m)
            data[size_t(m)] += (symbols[k] ? 0.02 : -0.02)
                               * Mpx::symbolResponse(double(m) / samplesPerBit - at);
    }
    Baseband signal(count);
    for (size_t m = 0; m < count; ++m)
        signal[m] = std::complex<float>(data[m] * std::polar(1.0, turn(m)));
    return signal;
}

Baseband generatedPilot(double level, double offset, double phase, double noise, size_t count)
{
    std::mt19937 random(11);
    std::normal_distribution<double> gauss(0, noise > 0 ? noise : 1);
    Baseband signal(count);
    for (size_t m = 0; m < count; ++m) {
        const Complex z = std::polar(level / 2, 2 * Pi * offset * double(m) / Rate + phase);
        const Complex n = noise > 0 ? Complex(gauss(random), gauss(random)) : Complex(0);
        signal[m] = std::complex<float>(z + n);
    }
    return signal;
}

double correlation(const std::vector<float> &a, const Baseband &b)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t m = 0; m < a.size(); ++m) {
        ab += double(a[m]) * b[m].real();
        aa += double(a[m]) * a[m];
        bb += double(b[m].real()) * b[m].real();
    }
    return ab / std::sqrt(aa * bb);
}

} // namespace

void TestMpxStages::pilot_data()
{
    QTest::addColumn<double>("level");
    QTest::addColumn<double>("offset"); // Hz
    QTest::addColumn<double>("phase");
    QTest::addColumn<double>("noise"); // per component of the baseband
    QTest::addColumn<bool>("found");

    QTest::newRow("9 %, on frequency") << 0.09 << 0.0 << 0.3 << 0.0 << true;
    QTest::newRow("8 %, 2 Hz high") << 0.08 << 2.0 << -1.0 << 0.0 << true;
    QTest::newRow("1 %, 1.5 Hz low, noisy") << 0.01 << -1.5 << 2.5 << 0.005 << true;
    QTest::newRow("below the floor") << 0.0019 << 0.0 << 0.0 << 0.0 << false;
    QTest::newRow("buried in noise") << 0.01 << 0.0 << 0.0 << 0.1 << false;
    QTest::newRow("silence") << 0.0 << 0.0 << 0.0 << 0.0 << false;
}

void TestMpxStages::pilot()
{
    QFETCH(double, level);
    QFETCH(double, offset);
    QFETCH(double, phase);
    QFETCH(double, noise);
    QFETCH(bool, found);
    const Pilot p = measurePilot(generatedPilot(level, offset, phase, noise, 3 * size_t(Rate)),
                                 Rate);
    QCOMPARE(p.found, found);
    QCOMPARE(p.width, size_t(120)); // 10 ms
    QCOMPARE(p.phase.size(), size_t(300));
    if (!found) {
        QCOMPARE(p.level, 0.0);
        QCOMPARE(p.frequency, 0.0);
        QCOMPARE(p.offset, 0.0);
        return;
    }
    // A pilot off frequency turns a little within a window, which takes a
    // little from its level: 0.07 % at 2 Hz.
    const double tolerance = noise > 0 ? 0.02 : 1e-6;
    QVERIFY2(std::fabs(p.level - level) < (noise > 0 ? 2e-4 : 1e-4),
             qPrintable(QString::number(p.level)));
    QVERIFY2(std::fabs(p.frequency - (Mpx::PilotHz + offset)) < 50 * tolerance,
             qPrintable(QString::number(p.frequency, 'f', 6)));
    QCOMPARE(p.offset, p.frequency - Mpx::PilotHz);
    // Each window holds the phase at its centre, unwrapped over the whole
    // signal.
    for (size_t k : {size_t(0), size_t(150), size_t(299)}) {
        const double centre = double(k * p.width) + (double(p.width) - 1) / 2;
        const double expected = phase + 2 * Pi * offset * centre / Rate;
        QVERIFY2(
            std::fabs(p.phase[k] - expected) < 10 * tolerance,
            qPrintable(
                QStringLiteral("window %1: %2, expected %3").arg(k).arg(p.phase[k]).arg(expected)));
    }
}

void TestMpxStages::carrier_data()
{
    QTest::addColumn<bool>("withPilot");
    QTest::addColumn<double>("offset");  // of the subcarrier, Hz
    QTest::addColumn<double>("degrees"); // from the pilot's third harmonic
    QTest::addColumn<double>("drift");   // Hz beyond the pilot's third harmonic

    QTest::newRow("pilot, in phase") << true << 0.0 << 0.0 << 0.0;
    QTest::newRow("pilot, 6 Hz high, 30 degrees") << true << 6.0 << 30.0 << 0.0;
    QTest::newRow("pilot, 6 Hz low, -60 degrees") << true << -6.0 << -60.0 << 0.0;
    QTest::newRow("pilot, inverted") << true << 0.0 << 170.0 << 0.0;
    QTest::newRow("pilot, carrier not locked to it") << true << 3.0 << 45.0 << 0.4;
    QTest::newRow("no pilot, 6 Hz high") << false << 6.0 << 40.0 << 0.0;
    QTest::newRow("no pilot, 4 Hz low") << false << -4.0 << -100.0 << 0.0;
}

void TestMpxStages::carrier()
{
    QFETCH(bool, withPilot);
    QFETCH(double, offset);
    QFETCH(double, degrees);
    QFETCH(double, drift);
    const std::vector<quint8> symbols = randomSymbols(3000, 5);
    const double pilotPhase = 0.7;
    const double theta = degrees * Pi / 180;
    auto turn = [&](size_t m) {
        return 3 * pilotPhase + theta + 2 * Pi * (offset + drift) * double(m) / Rate;
    };
    const Baseband inPhase = shapedSymbols(symbols, 0.5, Mpx::BitRate, [](size_t) { return 0.0; });
    Baseband signal = shapedSymbols(symbols, 0.5, Mpx::BitRate, turn);
    const Pilot p = withPilot ? measurePilot(
                        generatedPilot(0.09, offset / 3, pilotPhase, 0, signal.size()), Rate)
                              : Pilot();

    const double reference = removeReference(&signal, p, Rate);
    if (withPilot)
        QCOMPARE(reference, 3 * p.offset);
    QVERIFY2(std::fabs(reference - offset) < 0.2, qPrintable(QString::number(reference)));

    const Carrier c = recoverCarrier(signal, reference, Rate);
    QVERIFY2(std::fabs(c.frequency - (Mpx::SubcarrierHz + offset + drift)) < 0.05,
             qPrintable(QString::number(c.frequency, 'f', 4)));
    if (withPilot && drift == 0) {
        // A half turn only inverts the symbols: the phase is told modulo 180
        // degrees.
        const double expected = std::remainder(degrees, 180);
        QVERIFY2(std::fabs(c.phaseDegrees - expected) < 0.5,
                 qPrintable(QString::number(c.phaseDegrees)));
    }
    // All of the data in phase, none of it left in quadrature.
    QCOMPARE(c.data.size(), signal.size());
    QVERIFY2(std::fabs(correlation(c.data, inPhase)) > 0.999,
             qPrintable(QString::number(correlation(c.data, inPhase))));
    double power = 0, sent = 0;
    for (size_t m = 0; m < signal.size(); ++m) {
        power += double(c.data[m]) * c.data[m];
        sent += double(inPhase[m].real()) * inPhase[m].real();
    }
    QVERIFY2(std::fabs(power / sent - 1) < 0.01, qPrintable(QString::number(power / sent)));
}

void TestMpxStages::clock_data()
{
    QTest::addColumn<double>("start"); // bits
    QTest::addColumn<double>("ppm");   // of the bit rate and the carrier

    QTest::newRow("on the bit rate") << 0.0 << 0.0;
    QTest::newRow("a third of a bit late") << 1.0 / 3 << 0.0;
    QTest::newRow("100 ppm fast") << 0.7 << 100.0;
    QTest::newRow("100 ppm slow") << 0.1 << -100.0;
}

void TestMpxStages::clock()
{
    // Through the matched filter, the shaped symbols are impulses of one
    // height at the half-bit instants: that is where the clock must stand.
    QFETCH(double, start);
    QFETCH(double, ppm);
    const double bitRate = Mpx::BitRate * (1 + ppm * 1e-6);
    const std::vector<quint8> symbols = randomSymbols(2000, 9);
    const Baseband filtered = matchedFilter(
        shapedSymbols(symbols, start, bitRate, [](size_t) { return 0.0; }), Rate);
    std::vector<float> data(filtered.size());
    for (size_t m = 0; m < data.size(); ++m)
        data[m] = filtered[m].real();
    const HalfBits halves = recoverClock(data, Mpx::SubcarrierHz * (1 + ppm * 1e-6), Rate);

    const double halfBit = Rate / bitRate / 2;
    QVERIFY2(halves.instants.size() >= 2 * symbols.size(),
             qPrintable(QString::number(halves.instants.size())));
    QCOMPARE(halves.values.size(), halves.instants.size());
    // Away from the ends, where the windows see only half a signal.
    double height = 0;
    for (size_t i = 0; i < halves.instants.size(); ++i)
        height = std::max(height, std::fabs(halves.values[i]));
    for (size_t i = 100; i + 100 < halves.instants.size(); ++i) {
        const double inHalves = halves.instants[i] / halfBit - 2 * start;
        QVERIFY2(std::fabs(inHalves - std::round(inHalves)) < 0.05,
                 qPrintable(QStringLiteral("instant %1 at %2 half bits").arg(i).arg(inHalves)));
        QVERIFY2(
            std::fabs(halves.values[i]) > 0.95 * height,
            qPrintable(
                QStringLiteral("impulse %1: %2 of %3").arg(i).arg(halves.values[i]).arg(height)));
    }
}

void TestMpxStages::clockRefused_data()
{
    QTest::addColumn<double>("carrier");
    QTest::addColumn<int>("notANumber"); // where the data holds one; -1: nowhere
    QTest::addColumn<size_t>("length");

    QTest::newRow("no carrier frequency") << std::nan("") << -1 << size_t(6000);
    QTest::newRow("a negative carrier frequency") << -57000.0 << -1 << size_t(6000);
    QTest::newRow("no number at the start") << 57000.0 << 0 << size_t(6000);
    QTest::newRow("no number halfway") << 57000.0 << 3000 << size_t(6000);
    QTest::newRow("too short for an impulse") << 57000.0 << -1 << size_t(2);
    QTest::newRow("nothing") << 57000.0 << -1 << size_t(0);
}

void TestMpxStages::clockRefused()
{
    QFETCH(double, carrier);
    QFETCH(int, notANumber);
    QFETCH(size_t, length);
    std::vector<float> data(length, 0.01f);
    for (size_t m = 0; m < length; m += 7)
        data[m] = -0.01f;
    if (notANumber >= 0)
        data[size_t(notANumber)] = std::nanf("");
    const HalfBits halves = recoverClock(data, carrier, Rate);
    QCOMPARE(halves.values.size(), halves.instants.size());
    if (notANumber <= 0) {
        QVERIFY(halves.instants.empty());
        return;
    }
    // The clock stops within the windows the number spoils (20 ms,
    // smoothed over two either side).
    QVERIFY(!halves.instants.empty());
    QVERIFY2(halves.instants.back() < notANumber,
             qPrintable(QString::number(halves.instants.back())));
    for (double v : halves.values)
        QVERIFY(std::isfinite(v));
}

void TestMpxStages::pairing_data()
{
    QTest::addColumn<int>("lead"); // stray halves before the first symbol
    QTest::addColumn<int>("slip"); // symbol after which a half is inserted; -1: none

    QTest::newRow("in step") << 0 << -1;
    QTest::newRow("one stray half first") << 1 << -1;
    QTest::newRow("a slip in the middle") << 0 << 150;
    QTest::newRow("stray half and a slip") << 1 << 100;
}

void TestMpxStages::pairing()
{
    QFETCH(int, lead);
    QFETCH(int, slip);
    const std::vector<quint8> sent = randomSymbols(300, 3);
    HalfBits halves;
    auto add = [&](double value) {
        halves.instants.push_back(5.0 * double(halves.instants.size()) + 1);
        halves.values.push_back(value);
    };
    for (int i = 0; i < lead; ++i)
        add(0.3);
    for (size_t k = 0; k < sent.size(); ++k) {
        // Heights that differ, as they do after noise.
        const double height = 0.8 + 0.2 * double(k % 3);
        add(sent[k] ? height : -height);
        add(sent[k] ? -height : height);
        if (int(k) == slip)
            add(0.3);
    }
    const Symbols symbols = pairSymbols(halves, Timebase{2, 10, 1000});
    QCOMPARE(symbols.levels.size(), symbols.values.size());
    QCOMPARE(symbols.seconds.size(), symbols.values.size());
    // Symbols the pairing has settled on come back as sent; round a slip
    // it may lose one or take a wrong one.
    const size_t settled = slip < 0 ? sent.size() : size_t(slip) - 20;
    QVERIFY(symbols.values.size() + 1 >= sent.size() && symbols.values.size() <= sent.size() + 1);
    for (size_t k = 0; k < settled; ++k) {
        QVERIFY2(symbols.values[k] == sent[k], qPrintable(QString::number(k)));
        const double height = 0.8 + 0.2 * double(k % 3);
        QCOMPARE(symbols.levels[k], float(height));
        // Its first half, on the recording's clock.
        const double instant = 5.0 * double(lead + 2 * int(k)) + 1;
        QCOMPARE(symbols.seconds[k], (instant * 2 + 10) / 1000);
    }
    if (slip >= 0) {
        const size_t after = sent.size() - size_t(slip) - 20;
        for (size_t k = 1; k <= after; ++k)
            QVERIFY2(symbols.values[symbols.values.size() - k] == sent[sent.size() - k],
                     qPrintable(QStringLiteral("%1 from the end").arg(k)));
    }
}

void TestMpxStages::differential_data()
{
    QTest::addColumn<QList<int>>("symbols");
    QTest::addColumn<QList<float>>("levels");
    QTest::addColumn<QList<int>>("bits");
    QTest::addColumn<QList<float>>("reliability");

    QTest::newRow("none") << QList<int>{} << QList<float>{} << QList<int>{} << QList<float>{};
    QTest::newRow("one symbol, no bit")
        << QList<int>{1} << QList<float>{1} << QList<int>{} << QList<float>{};
    QTest::newRow("a weak symbol spoils two bits")
        << QList<int>{0, 1, 1, 0, 0, 0, 1} << QList<float>{1, 1, 0.2f, 1, 1, 0.5f, 1}
        << QList<int>{1, 0, 1, 0, 0, 1} << QList<float>{1, 0.2f, 0.2f, 1, 0.5f, 0.5f};
    QTest::newRow("inverted symbols, the same bits")
        << QList<int>{1, 0, 0, 1, 1, 1, 0} << QList<float>{1, 1, 1, 1, 1, 1, 1}
        << QList<int>{1, 0, 1, 0, 0, 1} << QList<float>{1, 1, 1, 1, 1, 1};
}

void TestMpxStages::differential()
{
    QFETCH(QList<int>, symbols);
    QFETCH(QList<float>, levels);
    QFETCH(QList<int>, bits);
    QFETCH(QList<float>, reliability);
    Symbols in;
    for (int i = 0; i < symbols.size(); ++i) {
        in.values.push_back(quint8(symbols[i]));
        in.levels.push_back(levels[i]);
        in.seconds.push_back(0.5 * i);
    }
    const Bits out = decodeDifferential(std::move(in));
    QCOMPARE(QList<int>(out.values.begin(), out.values.end()), bits);
    QCOMPARE(QList<float>(out.reliability.begin(), out.reliability.end()), reliability);
    // Bit k begins where symbol k + 1 does.
    QCOMPARE(out.seconds.size(), out.values.size());
    for (size_t k = 0; k < out.seconds.size(); ++k)
        QCOMPARE(out.seconds[k], 0.5 * double(k + 1));
    QCOMPARE(QList<float>(out.symbolLevels.begin(), out.symbolLevels.end()), levels);
}

namespace {

using namespace RdsBlocks;

// Six groups, version A and B among them (bit 11 of block B).
const RdsGroup sentGroups[] = {
    {0xD3C2, 0x0408, 0xE0CD, 0x504F}, {0xD3C2, 0x2400, 0x5769, 0x6C6C},
    {0xD3C2, 0x0C09, 0xD3C2, 0x4C59}, {0xD3C2, 0x2401, 0x6B6F, 0x6D6D},
    {0xD3C2, 0x0C0A, 0xD3C2, 0x4241}, {0xD3C2, 0x0409, 0xE0CD, 0x4E44},
};
constexpr int SentCount = int(sizeof(sentGroups) / sizeof(sentGroups[0]));
constexpr int Lead = 40; // idle bits before the first group

// The bits of the groups after idle bits, every one sure.
Bits groupBits()
{
    Bits bits;
    bits.values.assign(Lead, 0);
    for (const RdsGroup &group : sentGroups) {
        quint32 blocks[4];
        encodeGroup(group, blocks);
        for (quint32 word : blocks) {
            for (int b = BlockBits - 1; b >= 0; --b)
                bits.values.push_back(quint8((word >> b) & 1));
        }
    }
    bits.reliability.assign(bits.values.size(), 1.0f);
    for (size_t k = 0; k < bits.values.size(); ++k)
        bits.seconds.push_back(double(k) / Mpx::BitRate);
    bits.symbolLevels.assign(bits.values.size() + 1, 1.0f);
    return bits;
}

// Bit `bit` of block `block` of group `group`, in groupBits().
int bitOf(int group, int block, int bit)
{
    return Lead + group * GroupBits + block * BlockBits + bit;
}

// Which of the groups sent a group found is: the one whose blocks match
// those present.
int sentIndex(const MpxDecodedGroup &found)
{
    for (int i = 0; i < SentCount; ++i) {
        const RdsGroup &g = sentGroups[i];
        const quint16 sent[4] = {g.a, g.b, g.c, g.d};
        const quint16 got[4] = {found.group.a, found.group.b, found.group.c, found.group.d};
        bool same = true;
        for (int k = 0; k < 4; ++k)
            same = same && (!(found.blocks & (1 << k)) || sent[k] == got[k]);
        if (same)
            return i;
    }
    return -1;
}

} // namespace

void TestMpxStages::groups_data()
{
    QTest::addColumn<QList<int>>("flips");
    QTest::addColumn<QList<int>>("doubtful"); // bits of reliability 0.3
    QTest::addColumn<int>("from");            // bits dropped before
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QList<qint64>>("counts"); // good, corrected, bad

    QStringList whole;
    for (const RdsGroup &g : sentGroups)
        whole << QString::fromLatin1(MpxDecodedGroup{g, RdsGroup::AllBlocks, 0}.toLine());
    auto with = [&](int group, const QString &line) {
        QStringList lines = whole;
        lines[group] = line;
        return lines;
    };

    QTest::newRow("clean") << QList<int>{} << QList<int>{} << 0 << whole << QList<qint64>{24, 0, 0};
    QTest::newRow("from the middle of a group")
        << QList<int>{} << QList<int>{} << bitOf(0, 2, 0) << with(0, "---- ---- E0CD 504F")
        << QList<qint64>{22, 0, 0};
    QTest::newRow("a doubtful bit corrected")
        << QList<int>{bitOf(2, 1, 5)} << QList<int>{bitOf(2, 1, 5)} << 0 << whole
        << QList<qint64>{23, 1, 0};
    QTest::newRow("two doubtful bits corrected")
        << QList<int>{bitOf(3, 3, 20), bitOf(3, 3, 21)}
        << QList<int>{bitOf(3, 3, 20), bitOf(3, 3, 21)} << 0 << whole << QList<qint64>{23, 1, 0};
    QTest::newRow("a sure bit flipped is refused")
        << QList<int>{bitOf(2, 1, 5)} << QList<int>{} << 0 << with(2, "D3C2 ---- D3C2 4C59")
        << QList<qint64>{23, 0, 1};
    QTest::newRow("block A refused") << QList<int>{bitOf(3, 0, 7)} << QList<int>{} << 0
                                     << with(3, "---- 2401 6B6F 6D6D") << QList<qint64>{23, 0, 1};
    QTest::newRow("a burst of three is refused")
        << QList<int>{bitOf(1, 3, 3), bitOf(1, 3, 4), bitOf(1, 3, 5)}
        << QList<int>{bitOf(1, 3, 3), bitOf(1, 3, 4), bitOf(1, 3, 5)} << 0
        << with(1, "D3C2 2400 5769 ----") << QList<qint64>{23, 0, 1};
    // C' in place of C: 0x168 ^ 0x350 in the check bits.
    QTest::newRow("C' in a version-A group")
        << QList<int>{bitOf(1, 2, 16), bitOf(1, 2, 20), bitOf(1, 2, 21), bitOf(1, 2, 22)}
        << QList<int>{} << 0 << with(1, "D3C2 2400 ---- 6C6C") << QList<qint64>{23, 0, 1};
    QTest::newRow("C in a version-B group")
        << QList<int>{bitOf(2, 2, 16), bitOf(2, 2, 20), bitOf(2, 2, 21), bitOf(2, 2, 22)}
        << QList<int>{} << 0 << with(2, "D3C2 0C09 ---- 4C59") << QList<qint64>{23, 0, 1};
    // A word that passes but carries hardly any signal.
    QList<int> faint;
    for (int b = 0; b < BlockBits; ++b)
        faint << bitOf(4, 3, b);
    QTest::newRow("a faint block is refused")
        << QList<int>{} << faint << 0 << with(4, "D3C2 0C0A D3C2 ----") << QList<qint64>{23, 0, 1};
    // Four bad blocks in a row lose the step; the search finds it again
    // at the next group.
    QList<int> spoilt;
    for (int block = 0; block < 4; ++block) {
        for (int b = 0; b < BlockBits; b += 4)
            spoilt << bitOf(2, block, b);
    }
    QStringList lost = whole;
    lost.removeAt(2);
    QTest::newRow("a group lost, then in step again")
        << spoilt << QList<int>{} << 0 << lost << QList<qint64>{20, 0, 4};
    // The fifth bad block is not checked before the step is lost; once in
    // step again, it is the one block of its group that fails.
    for (int b = 0; b < BlockBits; b += 4)
        spoilt << bitOf(3, 0, b);
    lost[2] = QStringLiteral("---- 2401 6B6F 6D6D");
    QTest::newRow("lost after four bad blocks")
        << spoilt << QList<int>{} << 0 << lost << QList<qint64>{19, 0, 5};
}

void TestMpxStages::groups()
{
    QFETCH(QList<int>, flips);
    QFETCH(QList<int>, doubtful);
    QFETCH(int, from);
    QFETCH(QStringList, lines);
    QFETCH(QList<qint64>, counts);
    Bits bits = groupBits();
    for (int k : flips)
        bits.values[size_t(k)] ^= 1;
    for (int k : doubtful)
        bits.reliability[size_t(k)] = 0.3f;
    if (from > 0) {
        bits.values.erase(bits.values.begin(), bits.values.begin() + from);
        bits.reliability.erase(bits.reliability.begin(), bits.reliability.begin() + from);
        bits.seconds.erase(bits.seconds.begin(), bits.seconds.begin() + from);
        bits.symbolLevels.erase(bits.symbolLevels.begin(), bits.symbolLevels.begin() + from);
    }

    const Blocks blocks = assembleGroups(bits, 2);
    QStringList found;
    for (const MpxDecodedGroup &g : blocks.groups)
        found << QString::fromLatin1(g.toLine());
    QCOMPARE(found, lines);
    QCOMPARE((QList<qint64>{blocks.good, blocks.corrected, blocks.bad}), counts);
    QCOMPARE(qint64(blocks.goodLevels.size()), (blocks.good + blocks.corrected) * BlockBits);
    // A group's time is where its block A begins, whether that passed or
    // not, unless the signal began after it.
    for (const MpxDecodedGroup &g : blocks.groups) {
        const int sent = sentIndex(g);
        QVERIFY(sent >= 0);
        QCOMPARE(g.seconds, double(std::max(bitOf(sent, 0, 0), from)) / Mpx::BitRate);
    }
}

void TestMpxStages::rdsLevelOfGoodBlocks()
{
    // The blocks that passed take their levels from the symbols they came
    // from (bit k from symbols k and k + 1), not from the idle bits before.
    Bits bits = groupBits();
    for (size_t k = 0; k < bits.symbolLevels.size(); ++k)
        bits.symbolLevels[k] = k <= size_t(Lead) ? 0.01f : 0.04f + 1e-5f * float(k);
    Blocks blocks = assembleGroups(bits, 2);
    QCOMPARE(blocks.good, qint64(4 * SentCount));
    for (float level : blocks.goodLevels)
        QVERIFY(level >= 0.04f);
    // The median of the bits' symbols Lead + 1 to Lead + 624.
    QCOMPARE(rdsLevel(&blocks.goodLevels),
             double(0.04f + 1e-5f * float(Lead + 1 + 312)) / Mpx::symbolScale());
    std::vector<float> none;
    QCOMPARE(rdsLevel(&none), 0.0);
}

QTEST_GUILESS_MAIN(TestMpxStages)
#include "tst_mpxstages.moc"
