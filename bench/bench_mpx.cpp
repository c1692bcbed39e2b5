// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The FM multiplex: how fast the server writes it to a file (the target is
// at least 50 times real time on one core), what feeding a sound card at
// real time costs (at most 5 % of one core), how fast the demodulator
// reads it, and down to which noise level it still gets every group back.
//
// CPU time is measured, not wall time, so that other work on the machine
// does not count; the load average is printed with the figures.
//
// Usage: bench_mpx [seconds of real-time feeding]   (default 30)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <ctime>

#include <sys/resource.h>
#include <unistd.h>

#include "benchutil.h"
#include "mpxsupport.h"
#include "mpxtransmission.h"
#include "serversupport.h"
#include "wavfile.h"

using namespace bench;

namespace {

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds a running process has used so far (user and system).
double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command name in parentheses; utime and stime
    // are the 14th and 15th of the line.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / sysconf(_SC_CLK_TCK);
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1;
}

// The server for `seconds` of real time, fed the sample log by the player,
// with the given extra arguments; returns the share of one core it used.
double servingShare(const QStringList &extra, int seconds, QByteArray *errors)
{
    RunningServer server;
    if (!server.start(QStringList{QStringLiteral("--quiet")} + extra)) {
        *errors = server.errors;
        return -1;
    }
    QProcess player;
    player.start(QStringLiteral(POLYBAND_SERVER_BINARY),
                 {QStringLiteral("--play"), QStringLiteral(POLYBAND_SAMPLE_LOG),
                  QStringLiteral("--data-port"), QString::number(server.dataPort)});
    // The queue fills in the first seconds; measure after that.
    QThread::sleep(3);
    const double before = processCpuSeconds(server.process.processId());
    QElapsedTimer wall;
    wall.start();
    QThread::sleep(ulong(seconds));
    const double after = processCpuSeconds(server.process.processId());
    const double elapsed = wall.nsecsElapsed() / 1e9;
    server.process.terminate();
    server.process.waitForFinished(10000);
    player.waitForFinished(10000);
    *errors = server.process.readAllStandardError();
    return before < 0 || after < 0 ? -1 : (after - before) / elapsed * 100;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 30;
    QTemporaryDir scratch;
    report(QStringLiteral("mpx_load_average_at_start"), loadAverage(), QStringLiteral("(1 min)"));

    // Writing a file, in this process: five minutes of signal.
    const QList<RdsGroup> groups = MpxTest::programmeGroups(3424);
    const double signalSeconds = groups.size() * 104 / Mpx::BitRate;
    for (int rate : {192000, 228000}) {
        for (SampleFormat format : {SampleFormat::Float32, SampleFormat::Int16}) {
            MpxSettings settings;
            settings.sampleRate = rate;
            WavWriter writer;
            const QString path = scratch.filePath(QStringLiteral("bench.wav"));
            if (!writer.open(path, rate, format))
                qFatal("%s", qPrintable(writer.errorString()));
            QString error;
            const double cpu = cpuSeconds();
            if (!MpxTransmission::modulate(groups, settings, &writer, &error))
                qFatal("%s", qPrintable(error));
            const double used = cpuSeconds() - cpu;
            report(QStringLiteral("mpx_file_%1k_%2_times_real_time")
                       .arg(rate / 1000)
                       .arg(sampleFormatName(format)),
                   signalSeconds / used, QStringLiteral("x (CPU time, one core)"));
            QFile::remove(path);
        }
    }

    // The program itself: the sample log, about a minute of signal.
    {
        const QString path = scratch.filePath(QStringLiteral("demo.wav"));
        const double before = childrenCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        const FinishedRun run = runServer({QStringLiteral("--modulate"),
                                           QStringLiteral(POLYBAND_SAMPLE_LOG),
                                           QStringLiteral("--mpx"), path},
                                          120000);
        const double elapsed = wall.nsecsElapsed() / 1e9;
        if (run.exitCode != 0)
            qFatal("--modulate failed: %s", run.err.constData());
        const double demo = 720 * 104 / Mpx::BitRate;
        report(QStringLiteral("mpx_modulate_program_times_real_time"),
               demo / (childrenCpuSeconds() - before), QStringLiteral("x (CPU time)"));
        report(QStringLiteral("mpx_modulate_program_times_real_time_wall"), demo / elapsed,
               QStringLiteral("x (wall time)"));

        // The demodulator on the same file.
        const double decodeBefore = childrenCpuSeconds();
        const FinishedRun decoded = runServer({QStringLiteral("--decode-mpx"), path}, 120000);
        if (decoded.exitCode != 0)
            qFatal("--decode-mpx failed: %s", decoded.err.constData());
        report(QStringLiteral("mpx_decode_program_times_real_time"),
               demo / (childrenCpuSeconds() - decodeBefore), QStringLiteral("x (CPU time)"));
    }

    // Rendering for a card, per second of signal, in this process: what the
    // group clock asks of the server besides the card's own driver.
    {
        MpxSettings settings;
        MpxTest::MemorySink sink;
        MpxModulator modulator(settings);
        std::vector<float> samples;
        QByteArray bytes;
        const double cpu = cpuSeconds();
        for (const RdsGroup &group : groups) {
            modulator.addGroup(group);
            modulator.render(&samples);
            bytes.clear();
            appendSamples(&bytes, samples.data(), qsizetype(samples.size()), SampleFormat::Int16);
            samples.clear();
        }
        const double used = cpuSeconds() - cpu;
        report(QStringLiteral("mpx_render_share_of_one_core"), used / signalSeconds * 100,
               QStringLiteral("% (CPU time per second of signal, 192 kHz, 16 bits)"));
    }

    // Feeding a card at real time: the whole server, fed the sample log,
    // with the multiplex on ALSA's null device (paced by the system clock)
    // and without any multiplex.
    QByteArray errors;
    const double without = servingShare({}, seconds, &errors);
    report(QStringLiteral("mpx_serving_without_multiplex_share_of_one_core"), without,
           QStringLiteral("%"));
    const double device = servingShare({QStringLiteral("--mpx-device"), QStringLiteral("null")},
                                       seconds, &errors);
    if (device < 0)
        std::fprintf(stderr, "bench_mpx: no sound-card output: %s\n", errors.constData());
    report(QStringLiteral("mpx_serving_to_null_device_share_of_one_core"), device,
           QStringLiteral("%"));
    report(QStringLiteral("mpx_serving_device_cost_share_of_one_core"),
           device >= 0 && without >= 0 ? device - without : -1, QStringLiteral("%"));
    const double file = servingShare({QStringLiteral("--mpx"),
                                      scratch.filePath(QStringLiteral("served.wav"))},
                                     seconds, &errors);
    report(QStringLiteral("mpx_serving_to_file_share_of_one_core"), file, QStringLiteral("%"));

    // Noise: for each Eb/N0, five times 200 groups of random content with
    // the defaults, each with noise of its own; the share of blocks that
    // failed, the groups that came back exactly and those with a block of a
    // wrong value.
    MpxSettings settings;
    constexpr int Runs = 5;
    constexpr int PerRun = 200;
    for (double ebN0 : {4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0}) {
        int exact = 0;
        int wrong = 0;
        qint64 good = 0;
        qint64 corrected = 0;
        for (int run = 0; run < Runs; ++run) {
            const QList<RdsGroup> noisy = MpxTest::randomGroups(PerRun, quint32(100 + run));
            std::vector<float> signal = MpxTest::modulate(noisy, settings);
            MpxTest::addNoise(&signal, settings.sampleRate, MpxTest::rdsPower(noisy, settings),
                              ebN0, quint32(7 + run));
            const MpxAnalysis found = MpxTest::demodulate(signal, settings.sampleRate);
            good += found.blocksGood;
            corrected += found.blocksCorrected;
            // Each group found is matched to the one sent in its slot (after
            // the lead of one group period); a block that passed with another
            // value than was sent is an error the check let through or a
            // wrong correction.
            for (int i = 0, j = 0; i < found.groups.size() && j < noisy.size(); ++i) {
                const MpxDecodedGroup &g = found.groups[i];
                while (j < noisy.size() && g.seconds > (j + 1.5) * 104 / Mpx::BitRate)
                    ++j;
                if (j >= noisy.size())
                    break;
                const RdsGroup &s = noisy[j];
                const quint16 got[4] = {g.group.a, g.group.b, g.group.c, g.group.d};
                const quint16 sent[4] = {s.a, s.b, s.c, s.d};
                bool mismatch = false;
                for (int b = 0; b < 4; ++b)
                    mismatch = mismatch || ((g.blocks & (1 << b)) && got[b] != sent[b]);
                wrong += mismatch;
                exact += !mismatch && g.blocks == RdsGroup::AllBlocks;
            }
        }
        const double blocks = 4.0 * Runs * PerRun;
        const QString of = QStringLiteral("of %1").arg(Runs * PerRun);
        // The same noise as a ratio in the RDS band, 57 kHz +- 2.4 kHz.
        const double bandSnr = ebN0 + 10 * std::log10(Mpx::BitRate / 4800.0);
        const QString at = QStringLiteral("mpx_noise_eb_n0_%1db").arg(int(ebN0));
        report(at + QStringLiteral("_band_snr"), bandSnr, QStringLiteral("dB in 4.8 kHz"));
        report(at + QStringLiteral("_blocks_failed"), (blocks - good - corrected) / blocks * 100,
               QStringLiteral("%"));
        report(at + QStringLiteral("_blocks_corrected"), corrected / blocks * 100,
               QStringLiteral("%"));
        report(at + QStringLiteral("_groups_exact"), exact, of);
        report(at + QStringLiteral("_groups_with_a_wrong_block"), wrong, of);
    }
    report(QStringLiteral("mpx_load_average_at_end"), loadAverage(), QStringLiteral("(1 min)"));
    appendResults(
        QStringLiteral("The FM multiplex (bench_mpx, %1 s of serving per case)").arg(seconds));
    return 0;
}
