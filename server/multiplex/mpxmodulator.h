// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef MPXMODULATOR_H
#define MPXMODULATOR_H

#include <QString>

#include <array>
#include <deque>
#include <vector>

#include "mpxshaping.h"
#include "rdsgroup.h"

// What the FM multiplex carries besides the RDS data, and at which levels.
// Levels are shares of the full deviation, which is full scale of the
// samples (1.0 in floating point, 32767 in 16 bits).
struct MpxSettings
{
    // The sample rates the multiplex is made at, the default first. Every
    // check and message takes them from here.
    static constexpr std::array SampleRates = {192000, 228000};

    int sampleRate = SampleRates.front();
    double pilotLevel = 0.09; // the 19 kHz pilot; 0: none
    double rdsLevel = 0.04;   // the RDS subcarrier's peak
    int toneFrequency = 0;    // a mono test tone in Hz; 0: silent mono audio
    double toneLevel = -1;    // the tone's peak; below 0: the rest up to full scale

    // The tone's level as set, or what is left of full scale.
    double effectiveToneLevel() const;
    // Empty when the settings can be used, otherwise why not.
    QString validate() const;
    static bool supportedRate(int rate);
    // The rates for a message: "192000 or 228000".
    static QString sampleRateList();
};

// Turns groups into the multiplex, sample by sample: the pilot, the RDS
// subcarrier (double-sideband, suppressed carrier, in phase with the
// pilot's third harmonic) carrying the groups' 26-bit blocks at
// 1187.5 bit/s, differentially coded and sent as shaped biphase symbols,
// and the mono audio (silence or a test tone).
class MpxModulator
{
public:
    explicit MpxModulator(const MpxSettings &settings);

    const MpxSettings &settings() const { return config; }

    // The 104 bits of a group, check words and offset words included.
    void addGroup(const RdsGroup &group);
    // Unframed bits (data 0): the subcarrier goes on, so that a receiver
    // keeps its carrier and bit clock, but no word passes the check.
    void addIdle(int bits);

    // Appends every sample that bits still to come cannot change.
    void render(std::vector<float> *out);
    // Appends the rest, to where the last symbol's pulse has died away.
    void finish(std::vector<float> *out);

    qint64 bitCount() const { return bits; }
    qint64 sampleCount() const { return rendered; }
    // Samples per bit, as a fraction.
    qint64 samplesPerBitNumerator() const { return periodNum; }
    qint64 samplesPerBitDenominator() const { return periodDen; }

private:
    void addBit(bool data);
    void renderUpTo(qint64 end, std::vector<float> *out);
    qint64 bitStart(qint64 bit) const; // first sample at or after the bit's start

    MpxSettings config;
    qint64 periodNum = 0; // samples per bit = periodNum / periodDen
    qint64 periodDen = 1;
    int tableFirst = 0; // first sample of a symbol's pulse, from bitStart
    int tableLength = 0;
    std::vector<std::vector<float>> symbolTables; // one per sub-sample phase
    std::vector<float> pilotTable;
    std::vector<float> carrierTable;
    double toneLevel = 0;

    std::deque<float> pending; // the RDS baseband from sample `rendered` on
    qint64 bits = 0;
    qint64 rendered = 0;
    bool lastSymbol = false;
};

#endif // MPXMODULATOR_H
