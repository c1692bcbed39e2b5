// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "mpxsupport.h"

#include <cmath>
#include <complex>
#include <random>

#include "mpxtransmission.h"
#include "rdsencoder.h"

namespace MpxTest {

namespace {
constexpr double Pi = 3.14159265358979323846;
}

bool MemorySink::write(const float *data, qsizetype count)
{
    if (failAfter >= 0 && qint64(samples.size()) + count > failAfter)
        return false;
    samples.insert(samples.end(), data, data + count);
    return true;
}

bool MemorySink::finish()
{
    finished = true;
    return failAfter < 0 || qint64(samples.size()) <= failAfter;
}

std::vector<float> modulate(const QList<RdsGroup> &groups, const MpxSettings &settings)
{
    MemorySink sink;
    QString error;
    if (!MpxTransmission::modulate(groups, settings, &sink, &error))
        return {};
    return sink.samples;
}

QList<RdsGroup> randomGroups(int count, quint32 seed)
{
    std::mt19937 random(seed);
    QList<RdsGroup> groups;
    for (int i = 0; i < count; ++i)
        groups.append({quint16(random()), quint16(random()), quint16(random()), quint16(random())});
    return groups;
}

QList<RdsGroup> programmeGroups(int count)
{
    RdsEncoderSettings settings;
    settings.pi = 0xD3C2;
    settings.ps = QStringLiteral("POLYBAND");
    settings.radiotexts = {QStringLiteral("Erster Text, Prüfung"),
                           QStringLiteral("A second radiotext")};
    settings.groups = count;
    QString error;
    return RdsEncoder::encode(settings, &error);
}

double rdsPower(const QList<RdsGroup> &groups, const MpxSettings &settings)
{
    MpxSettings rdsOnly = settings;
    rdsOnly.pilotLevel = 0;
    rdsOnly.toneFrequency = 0;
    const std::vector<float> signal = modulate(groups, rdsOnly);
    double sum = 0;
    for (float x : signal)
        sum += double(x) * x;
    return signal.empty() ? 0 : sum / double(signal.size());
}

void addNoise(std::vector<float> *samples, int rate, double power, double ebN0Db, quint32 seed)
{
    // Eb = power / bit rate; N0 = 2 sigma^2 / rate (white over 0 to rate/2).
    const double eb = power / Mpx::BitRate;
    const double n0 = eb / std::pow(10.0, ebN0Db / 10);
    const double sigma = std::sqrt(n0 * rate / 2);
    // Box-Muller on the 32-bit generator, the same on every platform.
    std::mt19937 random(seed);
    auto uniform = [&]() { return (double(random()) + 0.5) / 4294967296.0; };
    for (size_t i = 0; i < samples->size(); i += 2) {
        const double r = std::sqrt(-2 * std::log(uniform()));
        const double a = 2 * Pi * uniform();
        (*samples)[i] += float(sigma * r * std::cos(a));
        if (i + 1 < samples->size())
            (*samples)[i + 1] += float(sigma * r * std::sin(a));
    }
}

std::vector<float> resample(const std::vector<float> &samples, double fromRate, double toRate)
{
    constexpr int half = 24;                  // taps either side
    constexpr int phases = 512;               // fractional positions tabled
    const double cutoff = 80000.0 / fromRate; // of the input rate, in cycles per sample
    std::vector<double> table(size_t((2 * half + 1) * (phases + 1)));
    for (int p = 0; p <= phases; ++p) {
        const double frac = double(p) / phases;
        for (int k = -half; k <= half; ++k) {
            const double x = k - frac;
            const double sinc = x == 0 ? 2 * cutoff : std::sin(2 * Pi * cutoff * x) / (Pi * x);
            const double w = 0.5 + 0.5 * std::cos(Pi * x / (half + 1));
            const int tap = p * (2 * half + 1) + k + half;
            table[size_t(tap)] = sinc * w;
        }
    }
    const qint64 count = qint64(double(samples.size()) * toRate / fromRate);
    std::vector<float> out(size_t(std::max<qint64>(0, count)));
    for (qint64 n = 0; n < count; ++n) {
        const double t = double(n) * fromRate / toRate;
        const qint64 i = qint64(std::floor(t));
        const double pos = (t - double(i)) * phases;
        const int p = int(pos);
        const double f = pos - p;
        double sum = 0;
        for (int k = -half; k <= half; ++k) {
            const qint64 j = i + k;
            if (j < 0 || j >= qint64(samples.size()))
                continue;
            const int tap = p * (2 * half + 1) + k + half;
            const int nextPhaseTap = tap + 2 * half + 1;
            const double h = table[size_t(tap)] * (1 - f) + table[size_t(nextPhaseTap)] * f;
            sum += h * samples[size_t(j)];
        }
        out[size_t(n)] = float(sum);
    }
    return out;
}

double density(const std::vector<float> &samples, int rate, double frequency, int segment)
{
    std::vector<double> hann(static_cast<size_t>(segment));
    for (int n = 0; n < segment; ++n)
        hann[size_t(n)] = 0.5 - 0.5 * std::cos(2 * Pi * n / segment);
    const double c = 2 * std::cos(2 * Pi * frequency / rate);
    double sum = 0;
    int segments = 0;
    for (size_t start = 0; start + size_t(segment) <= samples.size();
         start += size_t(segment / 2)) {
        // Goertzel over a Hann-windowed segment.
        double s1 = 0, s2 = 0;
        for (int n = 0; n < segment; ++n) {
            const double s = hann[size_t(n)] * samples[start + size_t(n)] + c * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        sum += s1 * s1 + s2 * s2 - c * s1 * s2;
        ++segments;
    }
    return segments ? sum / segments : 0;
}

double amplitude(const std::vector<float> &samples, int rate, double frequency)
{
    // A phasor turned sample by sample, set right every cycle of the rate.
    std::complex<double> sum = 0;
    std::complex<double> phasor = 1;
    const std::complex<double> step = std::polar(1.0, -2 * Pi * frequency / rate);
    for (size_t n = 0; n < samples.size(); ++n) {
        if (n % size_t(rate) == 0)
            phasor = std::polar(1.0,
                                -2 * Pi * std::fmod(frequency * double(n), double(rate)) / rate);
        sum += double(samples[n]) * phasor;
        phasor *= step;
    }
    return 2 * std::abs(sum) / double(samples.size());
}

MpxAnalysis demodulate(const std::vector<float> &samples, int rate, int maxBurst)
{
    MpxDemodulator demodulator(rate, maxBurst);
    demodulator.feed(samples.data(), qsizetype(samples.size()));
    return demodulator.finish();
}

} // namespace MpxTest
