// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "mpxstages.h"

#include <algorithm>
#include <cmath>

#include "mpxshaping.h"
#include "rdsblocks.h"

namespace MpxStages {

namespace {

using Mpx::Pi;
constexpr double TwoPi = 2 * Pi;
using Complex = std::complex<double>;

// The windows the carrier's phase and the bit clock are followed over.
constexpr double TrackingSeconds = 0.02;

size_t windowLength(double seconds, double basebandRate)
{
    return std::max<size_t>(1, size_t(std::lround(seconds * basebandRate)));
}

void unwrap(std::vector<double> *angles)
{
    for (size_t i = 1; i < angles->size(); ++i) {
        double d = (*angles)[i] - (*angles)[i - 1];
        d -= TwoPi * std::round(d / TwoPi);
        (*angles)[i] = (*angles)[i - 1] + d;
    }
}

// A per-window value at sample m, windows of `width` samples, linear
// between window centres.
double interpolate(const std::vector<double> &values, double m, double width)
{
    if (values.empty())
        return 0;
    const double x = m / width - 0.5;
    if (x <= 0)
        return values.front();
    if (x >= double(values.size() - 1))
        return values.back();
    const size_t i = size_t(x);
    const double f = x - double(i);
    return values[i] * (1 - f) + values[i + 1] * f;
}

// Slope per window of a sequence, least squares, with weights.
double slope(const std::vector<double> &values, const std::vector<double> &weights)
{
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        const double w = weights[i];
        const double x = double(i);
        sw += w;
        sx += w * x;
        sy += w * values[i];
        sxx += w * x * x;
        sxy += w * x * values[i];
    }
    const double d = sw * sxx - sx * sx;
    return d > 0 ? (sw * sxy - sx * sy) / d : 0;
}

// Sums of values over windows of `width` samples, each then added to its
// neighbours `reach` windows either side.
template<typename F>
std::vector<Complex> windowSums(size_t count, size_t width, int reach, F value)
{
    const size_t windows = std::max<size_t>(1, count / width);
    std::vector<Complex> sums(windows);
    for (size_t m = 0; m < count; ++m)
        sums[std::min(windows - 1, m / width)] += value(m);
    std::vector<Complex> smooth(windows);
    for (size_t k = 0; k < windows; ++k) {
        for (int i = -reach; i <= reach; ++i) {
            const qint64 j = qint64(k) + i;
            if (j >= 0 && j < qint64(windows))
                smooth[k] += sums[size_t(j)];
        }
    }
    return smooth;
}

// The squared signal drops the data's sign and keeps twice the carrier's
// phase.
std::vector<Complex> squaredSums(const Baseband &signal, size_t width, int reach)
{
    return windowSums(signal.size(), width, reach, [&](size_t m) {
        const Complex z(signal[m]);
        return z * z;
    });
}

double cubic(const std::vector<float> &y, double m)
{
    const qint64 i = qint64(std::floor(m));
    const double x = m - double(i);
    auto at = [&](qint64 k) { return k >= 0 && k < qint64(y.size()) ? double(y[size_t(k)]) : 0.0; };
    const double y0 = at(i - 1), y1 = at(i), y2 = at(i + 1), y3 = at(i + 2);
    return y0 * (-x * (x - 1) * (x - 2) / 6) + y1 * ((x + 1) * (x - 1) * (x - 2) / 2)
           + y2 * (-(x + 1) * x * (x - 2) / 2) + y3 * ((x + 1) * x * (x - 1) / 6);
}

// The place in a group (0..3) the offset word of a syndrome stands for.
int placeOf(quint16 syndrome)
{
    using namespace RdsBlocks;
    if (syndrome == offsetWord(A))
        return 0;
    if (syndrome == offsetWord(B))
        return 1;
    if (syndrome == offsetWord(C) || syndrome == offsetWord(CPrime))
        return 2;
    if (syndrome == offsetWord(D))
        return 3;
    return -1;
}

} // namespace

Baseband matchedFilter(const Baseband &rds, double basebandRate)
{
    const double fi = basebandRate;
    const size_t count = rds.size();
    const int reach = int(std::ceil(Mpx::PulseHalfWidth * fi / Mpx::BitRate));
    std::vector<double> matched(size_t(2 * reach + 1));
    double matchedSum = 0;
    for (size_t k = 0; k < matched.size(); ++k) {
        const int i = int(k) - reach;
        matched[k] = Mpx::taperedShaping(i * Mpx::BitRate / fi);
        matchedSum += matched[k];
    }
    Baseband filtered(count);
    for (size_t m = 0; m < count; ++m) {
        Complex sum = 0;
        const qint64 first = std::max<qint64>(0, qint64(m) - reach);
        const qint64 last = std::min<qint64>(qint64(count) - 1, qint64(m) + reach);
        for (qint64 k = first; k <= last; ++k) {
            const double h = matched[size_t(k - qint64(m) + reach)];
            sum += h * Complex(rds[size_t(k)]);
        }
        filtered[m] = std::complex<float>(sum / matchedSum);
    }
    return filtered;
}

Pilot measurePilot(const Baseband &pilot, double basebandRate)
{
    const double fi = basebandRate;
    const size_t count = pilot.size();
    Pilot result;
    result.width = windowLength(0.01, fi);
    const size_t windows = std::max<size_t>(1, count / result.width);
    result.phase.resize(windows);
    std::vector<double> weight(windows);
    double levelSum = 0, signalPower = 0, noisePower = 0;
    for (size_t k = 0; k < windows; ++k) {
        const size_t from = k * result.width;
        const size_t to = k + 1 == windows ? count : from + result.width;
        Complex mean = 0;
        for (size_t m = from; m < to; ++m)
            mean += Complex(pilot[m]);
        mean /= double(to - from);
        double spread = 0;
        for (size_t m = from; m < to; ++m)
            spread += std::norm(Complex(pilot[m]) - mean);
        spread /= double(to - from);
        levelSum += 2 * std::abs(mean);
        signalPower += std::norm(mean);
        noisePower += spread / double(to - from);
        result.phase[k] = std::arg(mean);
        weight[k] = std::abs(mean);
    }
    const double level = levelSum / double(windows);
    result.found = level >= 0.002 && signalPower >= 10 * noisePower;
    if (result.found) {
        result.level = level;
        unwrap(&result.phase);
        result.offset = slope(result.phase, weight) / (TwoPi * double(result.width) / fi);
        result.frequency = Mpx::PilotHz + result.offset;
    }
    return result;
}

double removeReference(Baseband *signal, const Pilot &pilot, double basebandRate)
{
    const double fi = basebandRate;
    double offset = 0;
    if (!pilot.found) {
        // 5 ms windows: the squared signal turns by less than half a turn
        // in one as long as the carrier is within 50 Hz.
        const size_t width = windowLength(0.005, fi);
        const std::vector<Complex> squares = squaredSums(*signal, width, 0);
        Complex turn = 0;
        for (size_t k = 1; k < squares.size(); ++k)
            turn += squares[k] * std::conj(squares[k - 1]);
        offset = std::arg(turn) / (TwoPi * double(width) / fi) / 2;
    } else {
        offset = 3 * pilot.offset;
    }
    auto reference = [&](size_t m) {
        return pilot.found ? 3 * interpolate(pilot.phase, double(m), double(pilot.width))
                           : TwoPi * offset * double(m) / fi;
    };
    Baseband &s = *signal;
    for (size_t m = 0; m < s.size(); ++m)
        s[m] = std::complex<float>(Complex(s[m]) * std::polar(1.0, -reference(m)));
    return offset;
}

Carrier recoverCarrier(const Baseband &derotated, double referenceOffset, double basebandRate)
{
    const double fi = basebandRate;
    const size_t count = derotated.size();
    // Smoothed over five windows.
    const size_t width = windowLength(TrackingSeconds, fi);
    const std::vector<Complex> sums = squaredSums(derotated, width, 2);
    std::vector<double> doubled(sums.size());
    std::vector<double> weight(sums.size());
    Complex overall = 0;
    for (size_t k = 0; k < sums.size(); ++k) {
        doubled[k] = std::arg(sums[k]);
        weight[k] = std::abs(sums[k]);
        overall += sums[k];
    }
    unwrap(&doubled);
    Carrier result;
    result.phaseDegrees = std::arg(overall) / 2 * 180 / Pi;
    result.frequency = Mpx::SubcarrierHz + referenceOffset
                       + slope(doubled, weight) / 2 / (TwoPi * double(width) / fi);
    result.data.resize(count);
    for (size_t m = 0; m < count; ++m) {
        const double phase = interpolate(doubled, double(m), double(width)) / 2;
        result.data[m] = float((Complex(derotated[m]) * std::polar(1.0, -phase)).real());
    }
    return result;
}

HalfBits recoverClock(const std::vector<float> &data, double carrierFrequency, double basebandRate)
{
    // The squared data signal has a line at the half-bit rate, strongest at
    // the instants of the half-bit impulses; the bit rate is locked to the
    // carrier.
    const double fi = basebandRate;
    const size_t count = data.size();
    const size_t width = windowLength(TrackingSeconds, fi);
    const double halfBit = fi / (2 * Mpx::BitRate * carrierFrequency / Mpx::SubcarrierHz);
    const std::vector<Complex> sums = windowSums(count, width, 2, [&](size_t m) {
        const double power = double(data[m]) * data[m];
        return power * std::polar(1.0, -TwoPi * std::fmod(double(m), halfBit) / halfBit);
    });
    std::vector<double> timing(sums.size());
    for (size_t k = 0; k < sums.size(); ++k)
        timing[k] = std::arg(sums[k]);
    unwrap(&timing);
    for (double &t : timing)
        t = -t * halfBit / TwoPi;
    HalfBits halves;
    double m = std::fmod(interpolate(timing, 0, double(width)), halfBit);
    // A signal without any structure can leave the clock undefined: then
    // there are no bits to find.
    if (!std::isfinite(m) || !(halfBit > 0))
        return halves;
    while (m < 1)
        m += halfBit;
    while (m + 2 < double(count)) {
        halves.instants.push_back(m);
        halves.values.push_back(cubic(data, m));
        const double next = m + halfBit;
        m = next + interpolate(timing, next, double(width)) - interpolate(timing, m, double(width));
        // A clock that would stand still or go back is no clock.
        if (!(m > halves.instants.back()))
            break;
    }
    return halves;
}

Symbols pairSymbols(const HalfBits &halves, const Timebase &timebase)
{
    // Which halves make a bit may change where the bit clock slips: running
    // sums of the products of the halves paired either way, so that each
    // pairing can be judged over the 32 bits either side.
    const std::vector<double> &values = halves.values;
    const size_t count = values.size();
    std::vector<double> pairedEven(count / 2 + 2, 0), pairedOdd(count / 2 + 2, 0);
    std::vector<double> magnitude(count / 2 + 2, 0);
    for (size_t i = 0; 2 * i + 2 < count; ++i) {
        const double even = values[2 * i] * values[2 * i + 1];
        const double odd = values[2 * i + 1] * values[2 * i + 2];
        pairedEven[i + 1] = pairedEven[i] + even;
        pairedOdd[i + 1] = pairedOdd[i] + odd;
        magnitude[i + 1] = magnitude[i] + std::fabs(even) + std::fabs(odd);
    }
    const size_t pairs = count >= 3 ? (count - 1) / 2 : 0;
    auto preference = [&](size_t half, int current) {
        const qint64 centre = qint64(half / 2);
        const size_t from = size_t(std::max<qint64>(0, centre - 32));
        const size_t to = size_t(std::min<qint64>(qint64(pairs), centre + 32));
        if (to <= from)
            return current;
        const double even = pairedEven[to] - pairedEven[from];
        const double odd = pairedOdd[to] - pairedOdd[from];
        const double margin = 0.1 * (magnitude[to] - magnitude[from]);
        const double mine = current == 0 ? even : odd;
        const double other = current == 0 ? odd : even;
        return other < mine - margin ? 1 - current : current;
    };
    Symbols symbols;
    // Start with whichever pairing the first bits prefer, without a margin.
    int parity = 0;
    if (pairs > 0) {
        const size_t to = std::min<size_t>(pairs, 32);
        parity = pairedOdd[to] < pairedEven[to] ? 1 : 0;
    }
    size_t j = size_t(parity);
    while (j + 1 < count) {
        parity = preference(j, parity);
        if (int(j % 2) != parity) {
            ++j;
            continue;
        }
        const double symbol = values[j] - values[j + 1];
        symbols.values.push_back(symbol > 0);
        symbols.levels.push_back(float(std::fabs(symbol) / 2));
        symbols.seconds.push_back(timebase.seconds(halves.instants[j]));
        j += 2;
    }
    return symbols;
}

Bits decodeDifferential(Symbols &&symbols)
{
    Bits bits;
    for (size_t k = 1; k < symbols.values.size(); ++k) {
        bits.values.push_back(symbols.values[k] != symbols.values[k - 1]);
        bits.reliability.push_back(std::min(symbols.levels[k], symbols.levels[k - 1]));
    }
    // Bit k comes from symbols k and k + 1, so it begins where symbol k + 1
    // does; with fewer than two symbols there is no bit at all.
    bits.seconds = std::move(symbols.seconds);
    if (!bits.seconds.empty())
        bits.seconds.erase(bits.seconds.begin());
    bits.symbolLevels = std::move(symbols.levels);
    return bits;
}

namespace {

using namespace RdsBlocks;

// The blocks, in step once three words in a row pass as offsets in order,
// then checked word by word until four in a row fail.
class GroupAssembler
{
public:
    GroupAssembler(const Bits &input, int burstLimit, Blocks *output)
        : bits(input), total(qint64(input.values.size())), maxBurst(burstLimit), out(output)
    {
    }

    void run()
    {
        qint64 position = 0;
        while (position + 3 * qint64(BlockBits) <= total) {
            int place = 0;
            const qint64 found = findStep(position, &place);
            if (found < 0)
                break;
            position = std::max(follow(found, place, position), found + 1);
        }
    }

private:
    // Where the decoder stands while it is in step.
    struct Step
    {
        double level = 0; // of the blocks that passed lately
        qint64 lastGoodEnd = 0;
        int badRun = 0;
        bool lost = false;
    };

    quint32 wordAt(qint64 at) const
    {
        quint32 w = 0;
        for (int i = 0; i < BlockBits; ++i)
            w = (w << 1) | bits.values[size_t(at + i)];
        return w;
    }

    double quality(qint64 at) const
    {
        double q = 0;
        for (int i = 0; i < BlockBits; ++i)
            q += bits.reliability[size_t(at + i)];
        return q / BlockBits;
    }

    bool passes(qint64 at, int place) const
    {
        quint16 info;
        Offset offset;
        bool corrected;
        return check(wordAt(at), offsetsAt(place), 0, &info, &offset, &corrected);
    }

    // The first bit from `from` on where three words pass in a row, and the
    // place of the first of them; -1 when there is none.
    qint64 findStep(qint64 from, int *place) const
    {
        for (qint64 at = from; at + 3 * qint64(BlockBits) <= total; ++at) {
            const int p = placeOf(syndrome(wordAt(at)));
            if (p >= 0 && passes(at + BlockBits, (p + 1) % 4)
                && passes(at + 2 * qint64(BlockBits), (p + 2) % 4)) {
                *place = p;
                return at;
            }
        }
        return -1;
    }

    // Group after group from the one the step was found in, until the step
    // is lost; returns where the last block that passed ends.
    qint64 follow(qint64 found, int place, qint64 position)
    {
        Step step;
        step.level = (quality(found) + quality(found + BlockBits)
                      + quality(found + 2 * qint64(BlockBits)))
                     / 3;
        step.lastGoodEnd = found;
        for (qint64 start = found - qint64(place) * BlockBits; !step.lost && start < total;
             start += GroupBits) {
            const MpxDecodedGroup group = readGroup(start, position, &step);
            if (group.blocks)
                out->groups.append(group);
        }
        return step.lastGoodEnd;
    }

    MpxDecodedGroup readGroup(qint64 start, qint64 position, Step *step)
    {
        MpxDecodedGroup group;
        group.blocks = 0;
        bool versionKnown = false;
        bool versionB = false;
        bool timed = false;
        for (int i = 0; i < 4 && !step->lost; ++i) {
            const qint64 at = start + qint64(i) * BlockBits;
            if (at < position)
                continue;
            if (at + BlockBits > total) {
                step->lost = true;
                break;
            }
            if (!timed) {
                group.seconds = bits.seconds[size_t(at)];
                timed = true;
            }
            quint8 allowed = offsetsAt(i);
            if (i == 2 && versionKnown)
                allowed = versionB ? bit(CPrime) : bit(C);
            quint16 info = 0;
            if (!readBlock(at, allowed, step, &info))
                continue;
            group.blocks |= quint8(1 << i);
            switch (i) {
            case 0:
                group.group.a = info;
                break;
            case 1:
                group.group.b = info;
                versionKnown = true;
                versionB = info & 0x0800;
                break;
            case 2:
                group.group.c = info;
                break;
            default:
                group.group.d = info;
                break;
            }
        }
        return group;
    }

    // One block while in step: counted, and the step followed.
    bool readBlock(qint64 at, quint8 allowed, Step *step, quint16 *info)
    {
        const quint32 word = wordAt(at);
        const double q = quality(at);
        Offset offset = A;
        bool corrected = false;
        // A word that passes where hardly any signal is left is chance, not
        // data; a correction must only flip bits that were doubtful.
        bool ok = q >= 0.4 * step->level
                  && check(word, allowed, maxBurst, info, &offset, &corrected);
        if (ok && corrected) {
            const quint32 error = word ^ encode(*info, offset);
            for (int b = 0; b < BlockBits; ++b) {
                if ((error >> (BlockBits - 1 - b)) & 1)
                    ok = ok && bits.reliability[size_t(at + b)] < 0.6 * step->level;
            }
        }
        if (!ok) {
            ++out->bad;
            if (++step->badRun >= 4)
                step->lost = true;
            return false;
        }
        step->badRun = 0;
        step->lastGoodEnd = at + BlockBits;
        step->level = 0.9 * step->level + 0.1 * q;
        corrected ? ++out->corrected : ++out->good;
        for (int b = 0; b < BlockBits; ++b)
            out->goodLevels.push_back(bits.symbolLevels[size_t(at + b + 1)]);
        return true;
    }

    const Bits &bits;
    const qint64 total;
    const int maxBurst;
    Blocks *out;
};

} // namespace

Blocks assembleGroups(const Bits &bits, int maxBurst)
{
    Blocks blocks;
    GroupAssembler(bits, maxBurst, &blocks).run();
    return blocks;
}

double rdsLevel(std::vector<float> *levels)
{
    // Each half-bit impulse comes out of the matched filter as the symbol
    // scale times the level (the shaping's two halves make a raised cosine
    // of height 2, the mixing halves it).
    if (levels->empty())
        return 0;
    std::nth_element(levels->begin(), levels->begin() + qsizetype(levels->size() / 2),
                     levels->end());
    return (*levels)[levels->size() / 2] / Mpx::symbolScale();
}

} // namespace MpxStages
