// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef MPXSTAGES_H
#define MPXSTAGES_H

#include <QList>

#include <complex>
#include <vector>

#include "mpxdemodulator.h"

// The stages MpxDemodulator::finish() runs over the whole recording, in
// that order, each on what the one before it gave. Internal to the
// demodulator; declared here so that each can be tried on its own.
namespace MpxStages {

// A signal mixed down and decimated to the baseband rate.
using Baseband = std::vector<std::complex<float>>;

// Where a baseband sample stands in the recording: the decimation and the
// delay of the decimating low-pass, at the recording's rate.
struct Timebase
{
    int decimation = 1;
    double delay = 0; // input samples
    int rate = 1;

    double seconds(double m) const { return (m * decimation + delay) / rate; }
};

// The receiver's half of the data shaping, over the RDS baseband.
Baseband matchedFilter(const Baseband &rds, double basebandRate);

struct Pilot
{
    bool found = false;
    double level = 0;          // its peak, as a share of full scale; 0 when not found
    double frequency = 0;      // Hz; 0 when not found
    double offset = 0;         // from 19 kHz, Hz; 0 when not found
    size_t width = 1;          // baseband samples a window
    std::vector<double> phase; // a window each; unwrapped when found
};

// The pilot's level, frequency and phase over 10 ms windows of its
// baseband; found when it stands clearly above the noise.
Pilot measurePilot(const Baseband &pilot, double basebandRate);

// Turns the RDS baseband back by the carrier's reference phase: three
// times the pilot's, or without a pilot a frequency found from the
// squared signal. Returns the carrier's offset from 57 kHz it took out.
double removeReference(Baseband *signal, const Pilot &pilot, double basebandRate);

struct Carrier
{
    double frequency = 0; // Hz
    // The carrier's phase from the reference, -90 to 90 degrees: with a
    // pilot, from its third harmonic.
    double phaseDegrees = 0;
    std::vector<float> data; // the data signal, in phase with the carrier
};

// The carrier's phase over 20 ms windows of the squared signal, and the
// data signal turned into phase by it.
Carrier recoverCarrier(const Baseband &derotated, double referenceOffset, double basebandRate);

// The data signal at the instants of the half-bit impulses.
struct HalfBits
{
    std::vector<double> instants; // baseband samples
    std::vector<double> values;
};

// The bit clock; nothing where the signal leaves it undefined.
HalfBits recoverClock(const std::vector<float> &data, double carrierFrequency, double basebandRate);

struct Symbols
{
    std::vector<quint8> values;
    std::vector<float> levels;   // half the difference of the two halves
    std::vector<double> seconds; // where each begins
};

// The biphase symbols: pairs of half-bit impulses of opposite sign, paired
// where they are most opposite.
Symbols pairSymbols(const HalfBits &halves, const Timebase &timebase);

struct Bits
{
    std::vector<quint8> values;
    std::vector<float> reliability; // the weaker level of its two symbols
    std::vector<double> seconds;
    std::vector<float> symbolLevels; // bit k comes from symbols k and k + 1
};

// Differential decoding: a 1 where the symbol changes.
Bits decodeDifferential(Symbols &&symbols);

struct Blocks
{
    QList<MpxDecodedGroup> groups;
    qint64 good = 0;
    qint64 corrected = 0;
    qint64 bad = 0;
    // The levels of the symbols the blocks that passed came from.
    std::vector<float> goodLevels;
};

// The blocks and the groups they make, correcting error bursts of up to
// maxBurst bits.
Blocks assembleGroups(const Bits &bits, int maxBurst);

// The RDS level from the symbols' levels (their order changes).
double rdsLevel(std::vector<float> *levels);

} // namespace MpxStages

#endif // MPXSTAGES_H
