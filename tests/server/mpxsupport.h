// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef MPXSUPPORT_H
#define MPXSUPPORT_H

#include <QList>

#include <vector>

#include "mpxdemodulator.h"
#include "mpxmodulator.h"
#include "mpxsink.h"
#include "rdsgroup.h"

// Helpers for tests and benchmarks of the multiplex.
namespace MpxTest {

// A sink that keeps the samples; it can be told to fail after a number of
// them, like a full disk.
class MemorySink : public MpxSink
{
public:
    bool write(const float *samples, qsizetype count) override;
    bool finish() override;
    QString errorString() const override { return QStringLiteral("disk full"); }

    std::vector<float> samples;
    qint64 failAfter = -1; // samples; -1: never
    bool finished = false;
};

// The multiplex of the groups as --modulate writes it.
std::vector<float> modulate(const QList<RdsGroup> &groups, const MpxSettings &settings);

// Groups of pseudo-random content (of the given seed): every type, both
// versions.
QList<RdsGroup> randomGroups(int count, quint32 seed);

// Groups that carry PI D3C2, the name "POLYBAND" and two radiotexts, each
// sent completely.
QList<RdsGroup> programmeGroups(int count);

// The mean power the RDS subcarrier has in a multiplex of these settings
// (measured on one without pilot and tone).
double rdsPower(const QList<RdsGroup> &groups, const MpxSettings &settings);

// Adds white Gaussian noise at the given ratio of energy per RDS bit to
// noise power density (Eb/N0) in dB; deterministic for a seed.
void addNoise(std::vector<float> *samples, int rate, double rdsPower, double ebN0Db, quint32 seed);

// Resamples with a windowed-sinc interpolator (band limit 80 kHz).
std::vector<float> resample(const std::vector<float> &samples, double fromRate, double toRate);

// Power spectral density at a frequency, in relative units: Hann-windowed
// segments of `segment` samples, averaged.
double density(const std::vector<float> &samples, int rate, double frequency, int segment = 4096);

// Amplitude of a sinusoid of the given frequency (correlation over all
// samples).
double amplitude(const std::vector<float> &samples, int rate, double frequency);

MpxAnalysis demodulate(const std::vector<float> &samples, int rate, int maxBurst = 2);

} // namespace MpxTest

#endif // MPXSUPPORT_H
