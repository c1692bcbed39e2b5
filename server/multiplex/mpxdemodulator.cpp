// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "mpxdemodulator.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "mpxshaping.h"
#include "rdsblocks.h"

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

using Complex = std::complex<double>;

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

double cubic(const std::vector<float> &y, double m)
{
    const qint64 i = qint64(std::floor(m));
    const double x = m - double(i);
    auto at = [&](qint64 k) {
        return k >= 0 && k < qint64(y.size()) ? double(y[size_t(k)]) : 0.0;
    };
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
        {QStringLiteral("pilotLevelPercent"), pilot ? QJsonValue(percent(pilotLevel)) : QJsonValue()},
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
        const double x = std::isfinite(samples[i]) ? std::clamp<double>(samples[i], -SampleLimit, SampleLimit) : 0;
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
    MpxAnalysis result;
    result.sampleRate = rate;
    result.seconds = double(inputCount) / rate;
    result.phaseToPilot = std::nan("");
    const size_t count = rds.size();
    const double fi = decimatedRate;
    if (count < size_t(fi / 10))
        return result;
    const double delay = (double(lowpass.size()) - 1) / 2;
    auto secondsAt = [&](double m) { return (m * decimation + delay) / rate; };

    // The matched filter: the receiver's half of the data shaping.
    const int reach = int(std::ceil(Mpx::PulseHalfWidth * fi / Mpx::BitRate));
    std::vector<double> matched(size_t(2 * reach + 1));
    double matchedSum = 0;
    for (int i = -reach; i <= reach; ++i) {
        matched[size_t(i + reach)] = Mpx::taperedShaping(i * Mpx::BitRate / fi);
        matchedSum += matched[size_t(i + reach)];
    }
    // The recording is held at the baseband rate, about 300 kB a second of
    // signal at the most: what is no longer needed is given back at once.
    std::vector<std::complex<float>> filtered(count);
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
    std::vector<std::complex<float>>().swap(rds);

    // The pilot: its level, frequency and phase over 10 ms windows.
    const size_t pilotWidth = std::max<size_t>(1, size_t(std::lround(0.01 * fi)));
    const size_t pilotWindows = std::max<size_t>(1, count / pilotWidth);
    std::vector<double> pilotPhase(pilotWindows);
    std::vector<double> pilotWeight(pilotWindows);
    double levelSum = 0, signalPower = 0, noisePower = 0;
    for (size_t k = 0; k < pilotWindows; ++k) {
        const size_t from = k * pilotWidth;
        const size_t to = k + 1 == pilotWindows ? count : from + pilotWidth;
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
        pilotPhase[k] = std::arg(mean);
        pilotWeight[k] = std::abs(mean);
    }
    result.pilotLevel = levelSum / double(pilotWindows);
    result.pilot = result.pilotLevel >= 0.002 && signalPower >= 10 * noisePower;
    double pilotOffset = 0;
    if (result.pilot) {
        unwrap(&pilotPhase);
        pilotOffset = slope(pilotPhase, pilotWeight) / (TwoPi * double(pilotWidth) / fi);
        result.pilotFrequency = Mpx::PilotHz + pilotOffset;
    } else {
        result.pilotLevel = 0;
    }
    std::vector<std::complex<float>>().swap(pilot);

    // The carrier's reference phase: three times the pilot's, or a
    // frequency found from the squared signal (5 ms windows).
    double carrierOffset = 0;
    if (!result.pilot) {
        const size_t width = std::max<size_t>(1, size_t(std::lround(0.005 * fi)));
        const std::vector<Complex> squares =
            windowSums(count, width, 0, [&](size_t m) {
                const Complex z(filtered[m]);
                return z * z;
            });
        Complex turn = 0;
        for (size_t k = 1; k < squares.size(); ++k)
            turn += squares[k] * std::conj(squares[k - 1]);
        carrierOffset = std::arg(turn) / (TwoPi * double(width) / fi) / 2;
    } else {
        carrierOffset = 3 * pilotOffset;
    }
    auto reference = [&](size_t m) {
        return result.pilot ? 3 * interpolate(pilotPhase, double(m), double(pilotWidth))
                            : TwoPi * carrierOffset * double(m) / fi;
    };
    std::vector<std::complex<float>> &derotated = filtered;
    for (size_t m = 0; m < count; ++m)
        derotated[m] = std::complex<float>(Complex(filtered[m]) * std::polar(1.0, -reference(m)));

    // The carrier's phase from the squared signal, 20 ms windows smoothed
    // over five.
    const size_t width = std::max<size_t>(1, size_t(std::lround(0.02 * fi)));
    const std::vector<Complex> carrierSums =
        windowSums(count, width, 2, [&](size_t m) {
            const Complex z(derotated[m]);
            return z * z;
        });
    std::vector<double> doubled(carrierSums.size());
    std::vector<double> carrierWeight(carrierSums.size());
    Complex overall = 0;
    for (size_t k = 0; k < carrierSums.size(); ++k) {
        doubled[k] = std::arg(carrierSums[k]);
        carrierWeight[k] = std::abs(carrierSums[k]);
        overall += carrierSums[k];
    }
    unwrap(&doubled);
    if (result.pilot)
        result.phaseToPilot = std::arg(overall) / 2 * 180 / Pi;
    result.subcarrierFrequency = Mpx::SubcarrierHz + carrierOffset
        + slope(doubled, carrierWeight) / 2 / (TwoPi * double(width) / fi);
    std::vector<float> data(count);
    for (size_t m = 0; m < count; ++m) {
        const double phase = interpolate(doubled, double(m), double(width)) / 2;
        data[m] = float((Complex(derotated[m]) * std::polar(1.0, -phase)).real());
    }

    // The bit clock: the squared data signal has a line at the half-bit
    // rate, strongest at the instants of the half-bit impulses.
    const double halfBit =
        fi / (2 * Mpx::BitRate * result.subcarrierFrequency / Mpx::SubcarrierHz);
    const std::vector<Complex> clockSums = windowSums(count, width, 2, [&](size_t m) {
        const double power = double(data[m]) * data[m];
        return power * std::polar(1.0, -TwoPi * std::fmod(double(m), halfBit) / halfBit);
    });
    std::vector<double> timing(clockSums.size());
    for (size_t k = 0; k < clockSums.size(); ++k)
        timing[k] = std::arg(clockSums[k]);
    unwrap(&timing);
    for (double &t : timing)
        t = -t * halfBit / TwoPi;
    std::vector<double> instants;
    std::vector<double> values;
    double m = std::fmod(interpolate(timing, 0, double(width)), halfBit);
    // A signal without any structure (silence, noise) can leave the clock
    // undefined: then there are no bits to find.
    if (!std::isfinite(m) || !(halfBit > 0))
        return result;
    while (m < 1)
        m += halfBit;
    while (m + 2 < double(count)) {
        instants.push_back(m);
        values.push_back(cubic(data, m));
        const double next = m + halfBit;
        m = next + interpolate(timing, next, double(width)) - interpolate(timing, m, double(width));
        // A clock that would stand still or go back is no clock.
        if (!(m > instants.back()))
            break;
    }

    // The biphase symbols: the two halves of a bit have opposite signs,
    // which decides where bits begin (the pairing may change where the bit
    // clock slips). Then differential decoding.
    const size_t halves = values.size();
    std::vector<double> pairedEven(halves / 2 + 2, 0), pairedOdd(halves / 2 + 2, 0);
    std::vector<double> magnitude(halves / 2 + 2, 0);
    for (size_t i = 0; 2 * i + 2 < halves; ++i) {
        const double even = values[2 * i] * values[2 * i + 1];
        const double odd = values[2 * i + 1] * values[2 * i + 2];
        pairedEven[i + 1] = pairedEven[i] + even;
        pairedOdd[i + 1] = pairedOdd[i] + odd;
        magnitude[i + 1] = magnitude[i] + std::fabs(even) + std::fabs(odd);
    }
    const size_t pairs = halves >= 3 ? (halves - 1) / 2 : 0;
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
    std::vector<quint8> symbols;
    std::vector<float> reliability;
    std::vector<double> bitSeconds;
    // Start with whichever pairing the first bits prefer, without a margin.
    int parity = 0;
    if (pairs > 0) {
        const size_t to = std::min<size_t>(pairs, 32);
        parity = pairedOdd[to] < pairedEven[to] ? 1 : 0;
    }
    size_t j = size_t(parity);
    while (j + 1 < halves) {
        parity = preference(j, parity);
        if (int(j % 2) != parity) {
            ++j;
            continue;
        }
        const double symbol = values[j] - values[j + 1];
        symbols.push_back(symbol > 0);
        reliability.push_back(float(std::fabs(symbol) / 2));
        bitSeconds.push_back(secondsAt(instants[j]));
        j += 2;
    }
    std::vector<quint8> bits;
    std::vector<float> bitReliability;
    for (size_t k = 1; k < symbols.size(); ++k) {
        bits.push_back(symbols[k] != symbols[k - 1]);
        bitReliability.push_back(std::min(reliability[k], reliability[k - 1]));
    }
    // Bit k comes from symbols k and k + 1, so it begins where symbol k + 1
    // does; with fewer than two symbols there is no bit at all.
    if (!bitSeconds.empty())
        bitSeconds.erase(bitSeconds.begin());

    // The blocks.
    using namespace RdsBlocks;
    const qint64 total = qint64(bits.size());
    auto wordAt = [&](qint64 at) {
        quint32 w = 0;
        for (int i = 0; i < BlockBits; ++i)
            w = (w << 1) | bits[size_t(at + i)];
        return w;
    };
    auto quality = [&](qint64 at) {
        double q = 0;
        for (int i = 0; i < BlockBits; ++i)
            q += bitReliability[size_t(at + i)];
        return q / BlockBits;
    };
    auto passes = [&](qint64 at, int place) {
        quint16 info;
        Offset offset;
        bool corrected;
        return check(wordAt(at), offsetsAt(place), 0, &info, &offset, &corrected);
    };
    std::vector<float> goodReliability;
    qint64 position = 0;
    while (position + 3 * BlockBits <= total) {
        qint64 found = -1;
        int place = 0;
        for (qint64 at = position; at + 3 * BlockBits <= total; ++at) {
            const int p = placeOf(syndrome(wordAt(at)));
            if (p >= 0 && passes(at + BlockBits, (p + 1) % 4)
                && passes(at + 2 * BlockBits, (p + 2) % 4)) {
                found = at;
                place = p;
                break;
            }
        }
        if (found < 0)
            break;
        double level = (quality(found) + quality(found + BlockBits)
                        + quality(found + 2 * BlockBits))
            / 3;
        qint64 lastGoodEnd = found;
        int badRun = 0;
        bool lost = false;
        for (qint64 start = found - place * BlockBits; !lost && start < total;
             start += GroupBits) {
            MpxDecodedGroup out;
            out.blocks = 0;
            bool versionKnown = false;
            bool versionB = false;
            bool timed = false;
            for (int i = 0; i < 4 && !lost; ++i) {
                const qint64 at = start + i * BlockBits;
                if (at < position)
                    continue;
                if (at + BlockBits > total) {
                    lost = true;
                    break;
                }
                if (!timed) {
                    out.seconds = bitSeconds[size_t(at)];
                    timed = true;
                }
                quint8 allowed = offsetsAt(i);
                if (i == 2 && versionKnown)
                    allowed = versionB ? bit(CPrime) : bit(C);
                const quint32 word = wordAt(at);
                const double q = quality(at);
                quint16 info = 0;
                Offset offset = A;
                bool corrected = false;
                // A word that passes where hardly any signal is left is
                // chance, not data; a correction must only flip bits that
                // were doubtful.
                bool ok = q >= 0.4 * level
                    && check(word, allowed, maxBurst, &info, &offset, &corrected);
                if (ok && corrected) {
                    const quint32 error = word ^ encode(info, offset);
                    for (int b = 0; b < BlockBits; ++b) {
                        if ((error >> (BlockBits - 1 - b)) & 1)
                            ok = ok && bitReliability[size_t(at + b)] < 0.6 * level;
                    }
                }
                if (!ok) {
                    ++result.blocksBad;
                    if (++badRun >= 4)
                        lost = true;
                    continue;
                }
                badRun = 0;
                lastGoodEnd = at + BlockBits;
                level = 0.9 * level + 0.1 * q;
                corrected ? ++result.blocksCorrected : ++result.blocksGood;
                // Bit k comes from symbols k and k + 1.
                for (int b = 0; b < BlockBits; ++b)
                    goodReliability.push_back(reliability[size_t(at + b + 1)]);
                out.blocks |= quint8(1 << i);
                switch (i) {
                case 0: out.group.a = info; break;
                case 1:
                    out.group.b = info;
                    versionKnown = true;
                    versionB = info & 0x0800;
                    break;
                case 2: out.group.c = info; break;
                default: out.group.d = info; break;
                }
            }
            if (out.blocks)
                result.groups.append(out);
        }
        position = std::max(lastGoodEnd, found + 1);
    }

    // The RDS level: each half-bit impulse comes out of the matched filter
    // as the symbol scale times the level (the shaping's two halves make a
    // raised cosine of height 2, the mixing halves it).
    std::vector<float> &levels = goodReliability.empty() ? reliability : goodReliability;
    if (!levels.empty()) {
        std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
        result.rdsLevel = levels[levels.size() / 2] / Mpx::symbolScale();
    }
    return result;
}
