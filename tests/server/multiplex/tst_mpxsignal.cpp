// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QtTest>

#include <cmath>

#include "mpxsupport.h"
#include "mpxtransmission.h"
#include "rdsdecoder.h"
#include "transmitter.h"

using namespace MpxTest;

// The multiplex the modulator makes: its spectrum and levels, measured
// here directly; and the groups the demodulator gets back from it, also
// with noise, a frequency error, after resampling and without a pilot.
// Then the signal of a transmitter's slots: groups, fillers, idle bits.
class TestMpxSignal : public QObject
{
    Q_OBJECT
private slots:
    void dataSpectrum();
    void levels_data();
    void levels();
    void roundTrip_data();
    void roundTrip();
    void nothingFromNoData_data();
    void nothingFromNoData();
    void slotsOfTheTransmitter();
    void sinkFailureStopsTheSignal();
};

namespace {

constexpr double Pi = 3.14159265358979323846;

double decibels(double ratio)
{
    return 10 * std::log10(ratio);
}

// The power spectrum of random biphase symbols shaped by the transmitter
// half: |cos(pi f td / 4) * 2 sin(pi f td / 2)|^2 up to 2/td, 0 beyond.
double theory(double offset)
{
    const double td = 1 / Mpx::BitRate;
    const double f = std::fabs(offset);
    if (f >= 2 / td)
        return 0;
    const double shaping = std::cos(Pi * f * td / 4);
    const double biphase = 2 * std::sin(Pi * f * td / 2);
    return shaping * shaping * biphase * biphase;
}

} // namespace

void TestMpxSignal::dataSpectrum()
{
    // Random data: the sidebands either side of 57 kHz follow the standard's
    // shaping, nothing at the suppressed carrier itself, nothing beyond
    // 2.4 kHz from it.
    MpxSettings settings;
    const QList<RdsGroup> groups = randomGroups(160, 7);
    const std::vector<float> signal = modulate(groups, settings);
    const int rate = settings.sampleRate;
    const double reference = density(signal, rate, Mpx::SubcarrierHz + 1000);
    const double referenceTheory = theory(1000);
    for (int offset : {-2000, -1500, -1000, -500, -250, 250, 500, 750, 1250, 1500, 1750, 2000}) {
        const double measured = decibels(density(signal, rate, Mpx::SubcarrierHz + offset)
                                         / reference);
        const double expected = decibels(theory(offset) / referenceTheory);
        QVERIFY2(std::fabs(measured - expected) < 1.0,
                 qPrintable(QStringLiteral("%1 Hz: %2 dB, expected %3 dB")
                                .arg(offset)
                                .arg(measured)
                                .arg(expected)));
    }
    QVERIFY(decibels(density(signal, rate, Mpx::SubcarrierHz) / reference) < -15);
    for (int offset : {-6000, -4000, -3000, 3000, 4000, 6000, 15000})
        QVERIFY2(decibels(density(signal, rate, Mpx::SubcarrierHz + offset) / reference) < -40,
                 qPrintable(QString::number(offset)));
    // The mono band and the stereo band hold nothing but the pilot.
    for (double f : {1000.0, 10000.0, 18000.0, 20000.0, 38000.0, 45000.0})
        QVERIFY2(decibels(density(signal, rate, f) / reference) < -40,
                 qPrintable(QString::number(f)));
}

void TestMpxSignal::levels_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<double>("pilot");
    QTest::addColumn<double>("rds");
    QTest::addColumn<int>("tone");
    QTest::addColumn<double>("toneLevel"); // below 0: the rest of full scale

    QTest::newRow("defaults") << 192000 << 0.09 << 0.04 << 0 << -1.0;
    QTest::newRow("228 kHz, strong") << 228000 << 0.10 << 0.075 << 0 << -1.0;
    QTest::newRow("weak RDS, tone to full scale") << 192000 << 0.08 << 0.02 << 1000 << -1.0;
    QTest::newRow("tone at 50 %") << 228000 << 0.09 << 0.04 << 400 << 0.5;
    QTest::newRow("no pilot") << 192000 << 0.0 << 0.04 << 0 << -1.0;
}

void TestMpxSignal::levels()
{
    QFETCH(int, rate);
    QFETCH(double, pilot);
    QFETCH(double, rds);
    QFETCH(int, tone);
    QFETCH(double, toneLevel);
    MpxSettings settings;
    settings.sampleRate = rate;
    settings.pilotLevel = pilot;
    settings.rdsLevel = rds;
    settings.toneFrequency = tone;
    settings.toneLevel = toneLevel;
    QCOMPARE(settings.validate(), QString());
    const std::vector<float> signal = modulate(randomGroups(60, 3), settings);

    // The pilot and the tone, measured straight from the samples.
    QVERIFY(std::fabs(amplitude(signal, rate, Mpx::PilotHz) - pilot) < 0.0005);
    const double expectedTone = settings.effectiveToneLevel();
    if (tone)
        QVERIFY(std::fabs(amplitude(signal, rate, tone) - expectedTone) < 0.001);
    // Nothing ever goes beyond full scale, and with everything at its peak
    // the signal comes close to it.
    float peak = 0;
    for (float x : signal)
        peak = std::max(peak, std::fabs(x));
    QVERIFY2(peak <= 1.0f, qPrintable(QString::number(peak)));
    QVERIFY(peak > 0.8 * (pilot + rds + expectedTone));

    // The demodulator sees the same levels, the subcarrier at three times
    // the pilot frequency and in phase with its third harmonic.
    const MpxAnalysis found = demodulate(signal, rate);
    QCOMPARE(found.pilot, pilot > 0);
    if (pilot > 0) {
        QVERIFY(std::fabs(found.pilotLevel - pilot) < 0.001);
        QVERIFY(std::fabs(found.pilotFrequency - Mpx::PilotHz) < 0.01);
        QVERIFY2(std::fabs(found.phaseToPilot) < 1,
                 qPrintable(QString::number(found.phaseToPilot)));
    }
    QVERIFY2(std::fabs(found.rdsLevel - rds) < 0.02 * rds,
             qPrintable(QString::number(found.rdsLevel)));
    QVERIFY(std::fabs(found.subcarrierFrequency - Mpx::SubcarrierHz) < 0.05);
    QCOMPARE(found.groups.size(), 60);
}

void TestMpxSignal::roundTrip_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<double>("pilot");
    QTest::addColumn<double>("rds");
    QTest::addColumn<double>("ebN0");     // dB; 0: no noise
    QTest::addColumn<double>("offsetHz"); // of the subcarrier (pilot and bit rate in step)
    QTest::addColumn<int>("resampleTo");  // 0: as written
    QTest::addColumn<int>("tone");

    QTest::newRow("192 kHz") << 192000 << 0.09 << 0.04 << 0.0 << 0.0 << 0 << 0;
    QTest::newRow("228 kHz") << 228000 << 0.09 << 0.04 << 0.0 << 0.0 << 0 << 0;
    QTest::newRow("no pilot") << 192000 << 0.0 << 0.04 << 0.0 << 0.0 << 0 << 0;
    QTest::newRow("weak RDS and a tone") << 228000 << 0.09 << 0.01 << 0.0 << 0.0 << 0 << 1000;
    // The standard allows the subcarrier 57 kHz +- 6 Hz (the pilot
    // 19 kHz +- 2 Hz); the bit rate follows the subcarrier.
    QTest::newRow("+6 Hz") << 192000 << 0.09 << 0.04 << 0.0 << 6.0 << 0 << 0;
    QTest::newRow("-6 Hz") << 228000 << 0.09 << 0.04 << 0.0 << -6.0 << 0 << 0;
    QTest::newRow("+6 Hz, no pilot") << 228000 << 0.0 << 0.04 << 0.0 << 6.0 << 0 << 0;
    QTest::newRow("-6 Hz, no pilot") << 192000 << 0.0 << 0.04 << 0.0 << -6.0 << 0 << 0;
    QTest::newRow("noise, Eb/N0 9 dB") << 192000 << 0.09 << 0.04 << 9.0 << 0.0 << 0 << 0;
    QTest::newRow("noise 9 dB, -6 Hz, no pilot") << 228000 << 0.0 << 0.04 << 9.0 << -6.0 << 0 << 0;
    QTest::newRow("228 to 192 kHz") << 228000 << 0.09 << 0.04 << 0.0 << 0.0 << 192000 << 0;
    QTest::newRow("192 to 176.4 kHz") << 192000 << 0.09 << 0.04 << 0.0 << 0.0 << 176400 << 0;
    QTest::newRow("192 to 250 kHz, no pilot") << 192000 << 0.0 << 0.04 << 0.0 << 0.0 << 250000 << 0;
}

void TestMpxSignal::roundTrip()
{
    QFETCH(int, rate);
    QFETCH(double, pilot);
    QFETCH(double, rds);
    QFETCH(double, ebN0);
    QFETCH(double, offsetHz);
    QFETCH(int, resampleTo);
    QFETCH(int, tone);
    MpxSettings settings;
    settings.sampleRate = rate;
    settings.pilotLevel = pilot;
    settings.rdsLevel = rds;
    settings.toneFrequency = tone;
    const QList<RdsGroup> groups = randomGroups(16, 11) + programmeGroups(64);
    std::vector<float> signal = modulate(groups, settings);
    if (ebN0 > 0)
        addNoise(&signal, rate, rdsPower(groups, settings), ebN0, 42);
    // A frequency error: the same samples, played a little fast or slow.
    double played = rate * (1 + offsetHz / Mpx::SubcarrierHz);
    if (resampleTo) {
        signal = resample(signal, rate, resampleTo);
        played = resampleTo;
    }
    // The demodulator is told the rate to the nearest hertz, as a WAV file
    // would carry it: what is left over is a frequency error too.
    const int declared = int(std::lround(played));
    const MpxAnalysis found = demodulate(signal, declared);

    QCOMPARE(found.groups.size(), groups.size());
    for (int i = 0; i < groups.size(); ++i) {
        QVERIFY2(found.groups[i].group == groups[i]
                     && found.groups[i].blocks == RdsGroup::AllBlocks,
                 qPrintable(QStringLiteral("group %1: %2, sent %3")
                                .arg(i)
                                .arg(QString::fromLatin1(found.groups[i].toLine()),
                                     QString::fromLatin1(groups[i].toLine()))));
    }
    QCOMPARE(found.blocksBad, 0);
    if (ebN0 == 0)
        QCOMPARE(found.blocksCorrected, 0);
    const double expectedOffset = (resampleTo ? 0 : offsetHz) * declared / played;
    QVERIFY2(std::fabs(found.subcarrierFrequency - Mpx::SubcarrierHz - expectedOffset) < 0.5,
             qPrintable(QString::number(found.subcarrierFrequency)));
    QCOMPARE(found.pilot, pilot > 0);

    RdsDecoder decoder;
    for (const MpxDecodedGroup &g : found.groups)
        decoder.feed(g.group, g.blocks);
    QCOMPARE(decoder.piText(), QStringLiteral("D3C2"));
    QCOMPARE(decoder.ps(), QStringLiteral("POLYBAND"));
    QCOMPARE(decoder.radiotext(), QStringLiteral("A second radiotext"));
}

void TestMpxSignal::nothingFromNoData_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("idle bits") << QStringLiteral("idle");
    QTest::newRow("idle bits in noise") << QStringLiteral("idle noise");
    QTest::newRow("pilot and noise") << QStringLiteral("noise");
    QTest::newRow("silence") << QStringLiteral("silence");
}

void TestMpxSignal::nothingFromNoData()
{
    // Where no group was sent the demodulator finds none: three seconds of
    // idle bits, or of noise, make no block pass.
    QFETCH(QString, what);
    MpxSettings settings;
    std::vector<float> signal;
    if (what.startsWith(QLatin1String("idle"))) {
        MpxModulator modulator(settings);
        modulator.addIdle(4000);
        modulator.finish(&signal);
    } else {
        settings.rdsLevel = 0;
        MpxModulator modulator(settings);
        modulator.addIdle(4000);
        modulator.finish(&signal);
    }
    if (what.endsWith(QLatin1String("noise")))
        addNoise(&signal, settings.sampleRate, 0.04 * 0.04 / 4, 3, 5);
    const MpxAnalysis found = demodulate(signal, settings.sampleRate);
    QCOMPARE(found.groups.size(), 0);
    QCOMPARE(found.blocksGood + found.blocksCorrected, 0);
}

void TestMpxSignal::slotsOfTheTransmitter()
{
    // The transmitter on a hand-moved clock: two groups, four empty slots,
    // one more group. The signal carries idle bits for the slots before the
    // first group, the groups in their slots and 15B fillers in the empty
    // slots after it; the transmitter counts three groups sent.
    qint64 now = 0;
    GroupQueue queue(16);
    Transmitter transmitter(&queue, GroupRate::rds(), [&now]() { return now; });
    MpxSettings settings;
    MemorySink sink;
    MpxTransmission transmission(settings, &sink);
    transmission.attach(&transmitter);
    const qint64 slotNs = 1000000000LL * 208 / 2375 + 1;
    transmitter.setSourceConnected(true);
    transmitter.start(false);
    auto advance = [&](int count) {
        now += count * slotNs;
        transmitter.runDueSlots();
    };
    const QList<RdsGroup> sent = programmeGroups(64).mid(0, 3);
    advance(2);
    queue.push(sent[0]);
    queue.push(sent[1]);
    advance(2);
    advance(4);
    queue.push(sent[2]);
    advance(1);
    QVERIFY(transmission.finish());
    QVERIFY(sink.finished);

    QCOMPARE(transmitter.sentCount(), 3);
    QCOMPARE(transmitter.underrunCount(), 6);
    QCOMPARE(transmission.idleSlots(), 2);
    QCOMPARE(transmission.fillerGroups(), 4);
    // Every slot is one group period of signal.
    const double seconds = double(sink.samples.size()) / settings.sampleRate;
    QVERIFY(std::fabs(seconds - 9 * 104 / Mpx::BitRate) < 0.02);

    const MpxAnalysis found = demodulate(sink.samples, settings.sampleRate);
    QCOMPARE(found.groups.size(), 7);
    QCOMPARE(found.groups[0].group, sent[0]);
    QCOMPARE(found.groups[1].group, sent[1]);
    for (int i = 2; i < 6; ++i) {
        const RdsGroup &filler = found.groups[i].group;
        QCOMPARE(filler.type(), 15);
        QVERIFY(filler.versionB());
        QCOMPARE(filler.a, sent[1].a);
        QCOMPARE(filler.b & 3, i - 2);
    }
    QCOMPARE(found.groups[6].group, sent[2]);
    // The first group begins where its slot does, two empty slots in.
    QVERIFY(std::fabs(found.groups[0].seconds - 2 * 104 / Mpx::BitRate) < 0.002);
}

void TestMpxSignal::sinkFailureStopsTheSignal()
{
    qint64 now = 0;
    GroupQueue queue(16);
    Transmitter transmitter(&queue, GroupRate::rds(), [&now]() { return now; });
    MemorySink sink;
    sink.failAfter = 50000;
    MpxTransmission transmission(MpxSettings(), &sink);
    transmission.attach(&transmitter);
    QSignalSpy failed(&transmission, &MpxTransmission::failed);
    transmitter.start(false);
    now = 10LL * 1000000000;
    transmitter.runDueSlots();
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("disk full"));
    QVERIFY(!transmission.finish());
    QCOMPARE(transmission.errorString(), QStringLiteral("disk full"));
    QVERIFY(sink.finished);
}

QTEST_GUILESS_MAIN(TestMpxSignal)
#include "tst_mpxsignal.moc"
