// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef MPXDEMODULATOR_H
#define MPXDEMODULATOR_H

#include <QJsonObject>
#include <QList>
#include <QString>

#include <complex>
#include <vector>

#include "rdsgroup.h"

// A group as the demodulator found it; blocks that did not pass the check
// are missing (their RdsGroup::Block bit is clear, their value 0).
struct MpxDecodedGroup
{
    RdsGroup group;
    quint8 blocks = RdsGroup::AllBlocks;
    double seconds = 0; // where its first block begins in the signal

    // The line a receiver log has for it: "----" for a missing block.
    QByteArray toLine() const;
};

// What the demodulator measured, and the groups it found, in order.
struct MpxAnalysis
{
    int sampleRate = 0;
    double seconds = 0;
    bool pilot = false;        // a pilot was found
    double pilotLevel = 0;     // its peak, as a share of full scale
    double pilotFrequency = 0; // Hz
    double rdsLevel = 0;       // the RDS subcarrier's peak, as a share of full scale
    double subcarrierFrequency = 0;
    // How far the RDS carrier's phase is from the pilot's third harmonic,
    // -90 to 90 degrees (0: in phase, 90: in quadrature; a turn by 180
    // degrees only inverts the symbols, which differential coding does not
    // mind); NaN without a pilot.
    double phaseToPilot = 0;
    qint64 blocksGood = 0;      // passed the check as received
    qint64 blocksCorrected = 0; // passed after an error burst was corrected
    qint64 blocksBad = 0;       // failed while the decoder was in step
    QList<MpxDecodedGroup> groups;

    QJsonObject toJson() const;
};

// The project's own RDS receiver for a recorded multiplex: from the
// samples back to the groups. The samples are mixed down to the 57 kHz
// subcarrier and the pilot, filtered and decimated as they come in; the
// rest runs over the whole recording at the end, one stage of
// mpxstages.h after the other:
//
//  - the carrier: with a pilot, three times the pilot's phase; without,
//    the frequency from the squared signal (which drops the data); then
//    the carrier's phase from the squared signal over 20 ms windows;
//  - the matched filter: the receiver half of the data-shaping filter;
//  - the bit clock: from the line the squared data signal has at the
//    half-bit rate, again over 20 ms windows;
//  - the biphase symbols: pairs of opposite half-bit impulses, found by
//    which pairing makes them opposite; differential decoding;
//  - the blocks: in step once three words in a row pass as offsets A, B,
//    C or C', D in order, then checked (and error bursts of up to maxBurst
//    bits corrected) word by word until four in a row fail.
class MpxDemodulator
{
public:
    explicit MpxDemodulator(int sampleRate, int maxBurst = 2);

    // Empty when the demodulator can work at the rate, otherwise why not.
    static QString checkRate(int sampleRate);

    void feed(const float *samples, qsizetype count);
    // Runs the rest over what was fed; once, at the end. The baseband is
    // held until then: about 300 kB a second of signal at the most.
    MpxAnalysis finish();

    // The rate of the decimated signal the back end works on.
    double basebandRate() const { return decimatedRate; }

private:
    void produce();

    int rate;
    int maxBurst;
    int decimation = 1;
    double decimatedRate = 0;
    std::vector<float> lowpass;

    // Mixed samples not yet consumed by the decimating filter.
    std::vector<float> rdsRe, rdsIm, pilotRe, pilotIm;
    qint64 inputCount = 0;
    qint64 bufferStart = 0; // input index of the first buffered sample
    std::complex<double> rdsPhasor{1, 0}, pilotPhasor{1, 0};
    std::complex<double> rdsStep, pilotStep;

    std::vector<std::complex<float>> rds;   // baseband around 57 kHz
    std::vector<std::complex<float>> pilot; // baseband around 19 kHz
};

#endif // MPXDEMODULATOR_H
