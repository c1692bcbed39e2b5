// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "mpxmodulator.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "rdsblocks.h"

using Mpx::Pi;

// Turns groups into multiplex samples in two stages. The constructor computes the pulse and
// carrier tables; addGroup() and addIdle() then add each bit's pulse to the `pending` baseband,
// and render() or finish() mixes that onto the subcarrier and takes it off the queue. The counters
// `bits` and `rendered` tie the two stages together. Settings must pass validate() beforehand,
// since the constructor takes them unchecked. finish() belongs at the end of a signal: a bit added
// later would lose the start of its pulse.
double MpxSettings::effectiveToneLevel() const
{
    if (toneFrequency == 0)
        return 0;
    if (toneLevel >= 0)
        return toneLevel;
    // The default levels leave 1 - 0.09 - 0.04 = 0.87. Clamping at zero keeps validate()'s sum
    // from hiding a pilot and RDS that already exceed full scale.
    return qMax(0.0, 1.0 - pilotLevel - rdsLevel);
}

bool MpxSettings::supportedRate(int rate)
{
    return std::find(SampleRates.begin(), SampleRates.end(), rate) != SampleRates.end();
}

QString MpxSettings::sampleRateList()
{
    QString list;
    for (size_t i = 0; i < SampleRates.size(); ++i) {
        if (i > 0)
            list += i + 1 == SampleRates.size() ? QStringLiteral(" or ") : QStringLiteral(", ");
        list += QString::number(SampleRates[i]);
    }
    return list;
}

QString MpxSettings::validate() const
{
    if (!supportedRate(sampleRate))
        return QStringLiteral("sample rate %1 Hz: expected %2")
            .arg(sampleRate)
            .arg(sampleRateList());
    // Negating the range check also rejects NaN, for which both comparisons are false.
    if (!(pilotLevel >= 0 && pilotLevel <= 1))
        return QStringLiteral("pilot level outside 0 to 100 %");
    if (!(rdsLevel >= 0 && rdsLevel <= 1))
        return QStringLiteral("RDS level outside 0 to 100 %");
    if (toneFrequency != 0 && (toneFrequency < 20 || toneFrequency > 15000))
        return QStringLiteral("test tone %1 Hz: expected 20 to 15000 Hz").arg(toneFrequency);
    if (toneLevel > 1)
        return QStringLiteral("tone level above 100 %");
    // A little slack for levels given in decimal percent.
    if (pilotLevel + rdsLevel + effectiveToneLevel() > 1 + 1e-9)
        return QStringLiteral("pilot, RDS and tone levels add up to more than 100 %");
    return QString();
}

MpxModulator::MpxModulator(const MpxSettings &settings) : config(settings)
{
    const int rate = config.sampleRate;
    // Samples per bit: rate / 1187.5 = 2 rate / 2375.
    const qint64 g = std::gcd(qint64(2) * rate, qint64(2375));
    // At 192000 Hz g is 125, so a bit lasts 3072/19 samples and needs 19 tables; at 228000 Hz it
    // lasts exactly 192 and needs one.
    periodNum = qint64(2) * rate / g;
    periodDen = 2375 / g;
    const double period = double(periodNum) / double(periodDen);

    // A symbol's second impulse comes half a bit after its first, so the pulse runs from -8 to 8.5
    // bit periods, with a spare sample at each end.
    tableFirst = int(std::floor(-Mpx::PulseHalfWidth * period)) - 1;
    const int tableLast = int(std::ceil((Mpx::PulseHalfWidth + 0.5) * period)) + 1;
    tableLength = tableLast - tableFirst + 1;
    const double scale = Mpx::symbolScale() * config.rdsLevel;
    symbolTables.resize(size_t(periodDen));
    for (qint64 phase = 0; phase < periodDen; ++phase) {
        // A bit that starts `phase / periodDen` of a sample before the
        // sample bitStart() gives it.
        std::vector<float> &table = symbolTables[size_t(phase)];
        table.resize(size_t(tableLength));
        const double lead = double(phase) / double(periodDen);
        for (int j = 0; j < tableLength; ++j) {
            const double u = (tableFirst + j + lead) / period;
            table[size_t(j)] = float(scale * Mpx::symbolResponse(u));
        }
    }

    // Pilot and subcarrier repeat after rate / gcd(rate, 19000) samples.
    const int cycle = rate / std::gcd(rate, 19000);
    // 192 samples at 192000 Hz, holding 19 pilot and 57 subcarrier cycles, or 12 samples at 228000
    // Hz.
    pilotTable.resize(size_t(cycle));
    carrierTable.resize(size_t(cycle));
    for (int n = 0; n < cycle; ++n) {
        const double t = double(n) / rate;
        pilotTable[size_t(n)] = float(config.pilotLevel * std::sin(2 * Pi * Mpx::PilotHz * t));
        // Left at unit amplitude, because the symbol tables already contain rdsLevel.
        carrierTable[size_t(n)] = float(std::sin(2 * Pi * Mpx::SubcarrierHz * t));
    }
    toneLevel = config.effectiveToneLevel();
}

// Works from the bit's absolute number in integers, so rounding cannot build up over a long run.
qint64 MpxModulator::bitStart(qint64 bit) const
{
    // ceil(bit * periodNum / periodDen)
    return (bit * periodNum + periodDen - 1) / periodDen;
}

void MpxModulator::addGroup(const RdsGroup &group)
{
    quint32 blocks[4];
    RdsBlocks::encodeGroup(group, blocks);
    for (quint32 block : blocks) {
        // The highest bit of each block is sent first.
        for (int bit = RdsBlocks::BlockBits - 1; bit >= 0; --bit)
            addBit((block >> bit) & 1);
    }
}

void MpxModulator::addIdle(int count)
{
    for (int i = 0; i < count; ++i)
        addBit(false);
}

void MpxModulator::addBit(bool data)
{
    // Differential coding: a 1 changes the symbol, a 0 keeps it.
    lastSymbol = lastSymbol != data;
    const qint64 start = bitStart(bits);
    // How far the start was rounded up, in units of 1/periodDen sample. At 192000 Hz bit 1 is due
    // at 3072/19, starts at sample 162 and gets phase 162 * 19 - 3072 = 6.
    const qint64 phase = (start * periodDen - bits * periodNum) % periodDen;
    const std::vector<float> &table = symbolTables[size_t(phase)];
    const qint64 first = start + tableFirst;
    const qint64 last = first + tableLength;
    while (rendered + qint64(pending.size()) < last)
        pending.push_back(0.0f);
    // Samples before `rendered` are out already; the table starts late
    // enough that only the first bits of a signal can reach back there.
    const float sign = lastSymbol ? 1.0f : -1.0f;
    for (qint64 n = qMax(first, rendered); n < last; ++n)
        pending[size_t(n - rendered)] += sign * table[size_t(n - first)];
    ++bits;
}

// Output lags the bits by the pulse's leading half: at 228000 Hz eight bits yield nothing yet, and
// the ninth releases 191 samples.
void MpxModulator::render(std::vector<float> *out)
{
    // The next bit's pulse begins at bitStart(bits) + tableFirst.
    renderUpTo(bitStart(bits) + tableFirst, out);
}

void MpxModulator::finish(std::vector<float> *out)
{
    renderUpTo(rendered + qint64(pending.size()), out);
}

void MpxModulator::renderUpTo(qint64 end, std::vector<float> *out)
{
    if (end <= rendered)
        return;
    const int rate = config.sampleRate;
    const size_t cycle = pilotTable.size();
    out->reserve(out->size() + size_t(end - rendered));
    // Taken from the absolute sample number, so pilot and subcarrier continue seamlessly from one
    // call to the next.
    size_t phase = size_t(rendered % qint64(cycle));
    for (qint64 n = rendered; n < end; ++n) {
        const float data = pending.empty() ? 0.0f : pending.front();
        if (!pending.empty())
            pending.pop_front();
        float sample = pilotTable[phase] + carrierTable[phase] * data;
        if (toneLevel > 0) {
            // The phase as an exact fraction of a cycle, so that it never drifts.
            const qint64 step = (n % rate) * config.toneFrequency % rate;
            sample += float(toneLevel * std::sin(2 * Pi * double(step) / rate));
        }
        out->push_back(sample);
        if (++phase == cycle)
            phase = 0;
    }
    // Keeps the front of `pending` matched to sample `rendered`, which addBit() relies on when it
    // indexes the queue.
    rendered = end;
}
