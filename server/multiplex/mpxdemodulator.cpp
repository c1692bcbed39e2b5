// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "mpxdemodulator.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

#include "mpxshaping.h"
#include "mpxstages.h"

namespace {

using Mpx::Pi;
constexpr double TwoPi = 2 * Pi;
// The back end's rate: about ten samples a bit.
constexpr int TargetBasebandRate = 12000;
// A recording holds samples of about full scale (1.0). Anything beyond this
// is clipped, and a sample that is no number at all (NaN, an infinity) is
// taken as silence: either would otherwise overflow the filters' sums and
// leave nothing but NaN for the stages after them.
constexpr double SampleLimit = 1000;
// The RDS signal reaches 2375 Hz either side of the subcarrier.
constexpr double RdsBandwidth = 2400;

std::vector<float> designLowpass(int rate, double basebandRate)
{
    // Pass the RDS band, stop wherever decimation would fold something
    // into it; a Blackman window gives about 74 dB there.
    const double transition = basebandRate - 2 * RdsBandwidth;
    const int length = int(std::ceil(5.5 * rate / transition)) | 1;
    const double cutoff = basebandRate / 2 / rate;
    const int middle = length / 2;
    std::vector<float> taps(static_cast<size_t>(length));
    double sum = 0;
    for (int i = 0; i < length; ++i) {
        const double x = i - middle;
        const double sinc = x == 0 ? 2 * cutoff : std::sin(TwoPi * cutoff * x) / (Pi * x);
        const double w = 0.42 - 0.5 * std::cos(TwoPi * i / (length - 1))
                         + 0.08 * std::cos(2 * TwoPi * i / (length - 1));
        taps[size_t(i)] = float(sinc * w);
        sum += sinc * w;
    }
    for (float &t : taps)
        t = float(t / sum);
    return taps;
}

} // namespace

QByteArray MpxDecodedGroup::toLine() const
{
    static const char digits[] = "0123456789ABCDEF";
    QByteArray line;
    const quint16 values[4] = {group.a, group.b, group.c, group.d};
    for (int i = 0; i < 4; ++i) {
        if (i)
            line += ' ';
        if (!(blocks & (1 << i))) {
            line += "----";
            continue;
        }
        for (int k = 0; k < 4; ++k)
            line += digits[(values[i] >> (12 - 4 * k)) & 0xF];
    }
    return line;
}

QJsonObject MpxAnalysis::toJson() const
{
    qint64 whole = 0;
    for (const MpxDecodedGroup &g : groups)
        whole += g.blocks == RdsGroup::AllBlocks;
    auto percent = [](double share) { return std::round(share * 10000) / 100; };
    return QJsonObject{
        {QStringLiteral("sampleRate"), sampleRate},
        {QStringLiteral("seconds"), seconds},
        {QStringLiteral("pilot"), pilot},
        {QStringLiteral("pilotLevelPercent"),
         pilot ? QJsonValue(percent(pilotLevel)) : QJsonValue()},
        {QStringLiteral("pilotFrequency"), pilot ? QJsonValue(pilotFrequency) : QJsonValue()},
        {QStringLiteral("rdsLevelPercent"), percent(rdsLevel)},
        {QStringLiteral("subcarrierFrequency"), subcarrierFrequency},
        {QStringLiteral("phaseToPilotDegrees"),
         std::isnan(phaseToPilot) ? QJsonValue() : QJsonValue(phaseToPilot)},
        {QStringLiteral("blocksGood"), blocksGood},
        {QStringLiteral("blocksCorrected"), blocksCorrected},
        {QStringLiteral("blocksBad"), blocksBad},
        {QStringLiteral("groups"), qint64(groups.size())},
        {QStringLiteral("wholeGroups"), whole},
    };
}

QString MpxDemodulator::checkRate(int sampleRate)
{
    // The subcarrier's upper sideband has to stay below half the rate.
    if (sampleRate < 120000)
        return QStringLiteral("a sample rate of %1 Hz cannot carry the 57 kHz subcarrier "
                              "(at least 120000 Hz needed)")
            .arg(sampleRate);
    return QString();
}

MpxDemodulator::MpxDemodulator(int sampleRate, int burstLimit)
    : rate(sampleRate), maxBurst(burstLimit)
{
    decimation = std::max(1, rate / TargetBasebandRate);
    decimatedRate = double(rate) / decimation;
    lowpass = designLowpass(rate, decimatedRate);
    rdsStep = std::polar(1.0, -TwoPi * Mpx::SubcarrierHz / rate);
    pilotStep = std::polar(1.0, -TwoPi * Mpx::PilotHz / rate);
}

void MpxDemodulator::feed(const float *samples, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i) {
        const double x = std::isfinite(samples[i])
                             ? std::clamp<double>(samples[i], -SampleLimit, SampleLimit)
                             : 0;
        rdsRe.push_back(float(x * rdsPhasor.real()));
        rdsIm.push_back(float(x * rdsPhasor.imag()));
        pilotRe.push_back(float(x * pilotPhasor.real()));
        pilotIm.push_back(float(x * pilotPhasor.imag()));
        rdsPhasor *= rdsStep;
        pilotPhasor *= pilotStep;
        if ((++inputCount & 4095) == 0) {
            rdsPhasor /= std::abs(rdsPhasor);
            pilotPhasor /= std::abs(pilotPhasor);
        }
    }
    produce();
}

void MpxDemodulator::produce()
{
    const qint64 length = qint64(lowpass.size());
    qint64 next = qint64(rds.size());
    while (next * decimation + length <= inputCount) {
        const size_t at = size_t(next * decimation - bufferStart);
        float a = 0, b = 0, c = 0, d = 0;
        for (qint64 i = 0; i < length; ++i) {
            const float h = lowpass[size_t(i)];
            a += h * rdsRe[at + size_t(i)];
            b += h * rdsIm[at + size_t(i)];
            c += h * pilotRe[at + size_t(i)];
            d += h * pilotIm[at + size_t(i)];
        }
        rds.emplace_back(a, b);
        pilot.emplace_back(c, d);
        ++next;
    }
    // Drop what no output needs any more, now and then.
    const qint64 unused = next * decimation - bufferStart;
    if (unused > 65536) {
        for (std::vector<float> *v : {&rdsRe, &rdsIm, &pilotRe, &pilotIm})
            v->erase(v->begin(), v->begin() + unused);
        bufferStart += unused;
    }
}

MpxAnalysis MpxDemodulator::finish()
{
    using namespace MpxStages;
    MpxAnalysis result;
    result.sampleRate = rate;
    result.seconds = double(inputCount) / rate;
    result.phaseToPilot = std::nan("");
    const double fi = decimatedRate;
    if (rds.size() < size_t(fi / 10))
        return result;

    // The recording is held at the baseband rate, about 300 kB a second of
    // signal at the most: what is no longer needed is given back at once.
    Baseband signal = matchedFilter(rds, fi);
    Baseband().swap(rds);
    const Pilot pilotFound = measurePilot(pilot, fi);
    Baseband().swap(pilot);
    result.pilot = pilotFound.found;
    result.pilotLevel = pilotFound.level;
    result.pilotFrequency = pilotFound.frequency;

    const double referenceOffset = removeReference(&signal, pilotFound, fi);
    Carrier carrier = recoverCarrier(signal, referenceOffset, fi);
    Baseband().swap(signal);
    if (result.pilot)
        result.phaseToPilot = carrier.phaseDegrees;
    result.subcarrierFrequency = carrier.frequency;

    const HalfBits halves = recoverClock(carrier.data, carrier.frequency, fi);
    std::vector<float>().swap(carrier.data);
    // The decimating low-pass delays the baseband by half its length.
    const Timebase timebase{decimation, (double(lowpass.size()) - 1) / 2, rate};
    Bits bits = decodeDifferential(pairSymbols(halves, timebase));
    Blocks blocks = assembleGroups(bits, maxBurst);
    result.groups = std::move(blocks.groups);
    result.blocksGood = blocks.good;
    result.blocksCorrected = blocks.corrected;
    result.blocksBad = blocks.bad;
    // Noise gives symbols too: the level is that of the blocks that passed,
    // if any did.
    result.rdsLevel = rdsLevel(blocks.goodLevels.empty() ? &bits.symbolLevels : &blocks.goodLevels);
    return result;
}
