// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "modes.h"

#include <QJsonObject>

#include <cmath>
#include <cstdio>
#include <vector>

#include "mpxdemodulator.h"
#include "options.h"
#include "rdsdecoder.h"
#include "statsfile.h"
#include "wavfile.h"

using Program::say;

namespace {

// The most of a recording that --decode-mpx takes without --duration: half
// an hour of signal, which the demodulator holds in about 520 MB.
constexpr qint64 DecodeLimitSeconds = 1800;

// Feeds the demodulator up to `limit` samples of the recording; false (said
// why) when it cannot be read. *cut: the recording goes on past the limit.
bool feedRecording(SampleReader *reader, MpxDemodulator *demodulator, qint64 limit,
                   const QString &path, bool *cut)
{
    qint64 fed = 0;
    std::vector<float> buffer(65536);
    for (;;) {
        const qsizetype want = qsizetype(qMin<qint64>(qint64(buffer.size()), limit - fed));
        if (want == 0) {
            *cut = reader->read(buffer.data(), 1) > 0;
            return true;
        }
        const qsizetype n = reader->read(buffer.data(), want);
        if (n < 0) {
            say(QStringLiteral("%1: %2").arg(path, reader->errorString()));
            return false;
        }
        if (n == 0)
            return true;
        demodulator->feed(buffer.data(), n);
        fed += n;
    }
}

// The groups found, one line each on standard output, and the programme
// data they carry decoded into *programme.
void printGroups(const MpxAnalysis &analysis, RdsDecoder *programme)
{
    for (const MpxDecodedGroup &found : analysis.groups) {
        programme->feed(found.group, found.blocks);
        const QByteArray line = found.toLine() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    }
    std::fflush(stdout);
}

// The signal as measured, for the operator.
void sayMeasured(const MpxAnalysis &analysis)
{
    say(QStringLiteral("%1 s at %2 Hz: %3 groups (%4 blocks good, %5 corrected, %6 bad); "
                       "RDS %7 % at %8 Hz")
            .arg(analysis.seconds, 0, 'f', 2)
            .arg(analysis.sampleRate)
            .arg(analysis.groups.size())
            .arg(analysis.blocksGood)
            .arg(analysis.blocksCorrected)
            .arg(analysis.blocksBad)
            .arg(analysis.rdsLevel * 100, 0, 'f', 2)
            .arg(analysis.subcarrierFrequency, 0, 'f', 2));
    if (analysis.pilot)
        say(QStringLiteral("pilot %1 % at %2 Hz; RDS carrier %3 degrees from its third "
                           "harmonic")
                .arg(analysis.pilotLevel * 100, 0, 'f', 2)
                .arg(analysis.pilotFrequency, 0, 'f', 2)
                .arg(std::fabs(analysis.phaseToPilot) < 0.05 ? 0.0 : analysis.phaseToPilot, 0, 'f',
                     1));
    else
        say(QStringLiteral("no pilot"));
}

} // namespace

int Program::decodeMpx(const Options &options)
{
    if (!statsFileUsable(options))
        return 1;
    SampleReader reader;
    if (!reader.open(options.decodePath, options.mpx.sampleRate, options.mpxFormat)) {
        say(reader.errorString());
        return 1;
    }
    const QString rateProblem = MpxDemodulator::checkRate(reader.sampleRate());
    if (!rateProblem.isEmpty()) {
        say(QStringLiteral("%1: %2").arg(options.decodePath, rateProblem));
        return 1;
    }
    MpxDemodulator demodulator(reader.sampleRate());
    // The demodulator holds the signal until the end, so endless input (a
    // pipe, a device) must end somewhere: at --duration, or else at
    // DecodeLimitSeconds, which is then reported as a failure.
    const qint64 limitSeconds = options.durationMs > 0 ? (options.durationMs + 999) / 1000
                                                       : DecodeLimitSeconds;
    bool cut = false;
    if (!feedRecording(&reader, &demodulator, limitSeconds * reader.sampleRate(),
                       options.decodePath, &cut))
        return 1;
    const bool cutShort = cut && options.durationMs == 0;
    if (cut)
        say(QStringLiteral("%1: only the first %2 s of the signal decoded%3")
                .arg(options.decodePath)
                .arg(limitSeconds)
                .arg(cutShort ? QStringLiteral(" (the most without --duration)") : QString()));
    const MpxAnalysis analysis = demodulator.finish();
    RdsDecoder programme;
    printGroups(analysis, &programme);

    QJsonObject report = analysis.toJson();
    report.insert(QStringLiteral("programme"),
                  QJsonObject{{QStringLiteral("pi"), programme.piText()},
                              {QStringLiteral("ps"), programme.ps()},
                              {QStringLiteral("rt"), programme.radiotext()}});
    QString why;
    if (!options.statsPath.isEmpty() && !writeStatsFile(options.statsPath, report, &why)) {
        say(QStringLiteral("cannot write %1: %2").arg(options.statsPath, why));
        return 1;
    }
    sayMeasured(analysis);
    if (analysis.groups.isEmpty()) {
        say(QStringLiteral("no RDS groups found"));
        return 1;
    }
    say(QStringLiteral("PI %1, PS \"%2\", RT \"%3\"")
            .arg(programme.piText(), programme.ps(), programme.radiotext()));
    return cutShort ? 1 : 0;
}
