// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QtTest>

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstring>
#include <limits>
#include <vector>

#include "logline.h"
#include "mpxdevice.h"
#include "processcontrol.h"
#include "receiverlogfixture.h"
#include "serversupport.h"
#include "wavfile.h"

// The multiplex from the real polyband-server: while serving (to a WAV
// file, standard output or a sound card), from a whole log (--modulate),
// and back to groups (--decode-mpx); bad options, files that cannot be
// written and recordings that cannot be read.
class TestMpxProcess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void badOptions_data();
    void badOptions();
    void servedGroupsComeBack_data();
    void servedGroupsComeBack();
    void modulatedLogComesBack_data();
    void modulatedLogComesBack();
    void fullDisk_data();
    void fullDisk();
    void unwritableTarget();
    void decodeErrors_data();
    void decodeErrors();
    void hostileSamples_data();
    void hostileSamples();
    void endlessInputStops();
    void killedModulationLeavesHeader();
    void stoppedModulationEndsWhole_data();
    void stoppedModulationEndsWhole();
    void soundCard();

private:
    QTemporaryDir scratch;
    int servedSeconds = 5;
};

namespace {

QList<QByteArray> lines(const QByteArray &text)
{
    QList<QByteArray> out;
    for (const QByteArray &line : text.split('\n')) {
        if (!line.trimmed().isEmpty())
            out.append(line.trimmed());
    }
    return out;
}

QList<QByteArray> fileLines(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? lines(file.readAll()) : QList<QByteArray>();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(bytes) == bytes.size();
}

QStringList decodeArguments(const QString &path, const QString &stats)
{
    return {QStringLiteral("--decode-mpx"), path, QStringLiteral("--stats"), stats};
}

// Whether a WAV file's header matches the file: the RIFF size, the data
// size, whole samples.
// Whether a WAV's header counts exactly the samples the file holds.
bool headerMatches(const QString &path, QString *why, int sampleBytes = 4)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read");
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (!bytes.startsWith("RIFF")
        || qFromLittleEndian<quint32>(bytes.constData() + 4) != quint32(bytes.size() - 8)) {
        *why = QStringLiteral("RIFF size");
        return false;
    }
    const qsizetype data = bytes.indexOf("data", 12);
    if (data < 0) {
        *why = QStringLiteral("no data chunk");
        return false;
    }
    const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + data + 4);
    if (data + 8 + size != quint32(bytes.size()) || size % sampleBytes) {
        *why = QStringLiteral("data size %1 in a file of %2").arg(size).arg(bytes.size());
        return false;
    }
    return true;
}

} // namespace

void TestMpxProcess::initTestCase()
{
    QVERIFY(scratch.isValid());
    // How long the served signal runs; the full check takes 30 seconds:
    // POLYBAND_MPX_SECONDS=30.
    const int seconds = qEnvironmentVariableIntValue("POLYBAND_MPX_SECONDS");
    if (seconds > 0)
        servedSeconds = seconds;
}

void TestMpxProcess::badOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString wav = QStringLiteral("never.wav");
    QTest::newRow("rate") << QStringList{"--mpx", wav, "--mpx-rate", "44100"}
                          << QStringLiteral("192000 or 228000");
    QTest::newRow("format") << QStringList{"--mpx", wav, "--mpx-format", "s24"}
                            << QStringLiteral("float or s16");
    QTest::newRow("pilot level") << QStringList{"--mpx", wav, "--mpx-pilot", "120"}
                                 << QStringLiteral("--mpx-pilot");
    QTest::newRow("levels over 100 %")
        << QStringList{"--mpx",      wav,    "--mpx-pilot",      "10", "--mpx-rds", "10",
                       "--mpx-tone", "1000", "--mpx-tone-level", "85"}
        << QStringLiteral("more than 100 %");
    QTest::newRow("tone too low") << QStringList{"--mpx", wav, "--mpx-tone", "5"}
                                  << QStringLiteral("20 to 15000");
    QTest::newRow("file and card") << QStringList{"--mpx", wav, "--mpx-device", "null"}
                                   << QStringLiteral("exclude each other");
    QTest::newRow("modulate without --mpx")
        << QStringList{"--modulate", QStringLiteral(POLYBAND_SAMPLE_LOG)}
        << QStringLiteral("--modulate writes to --mpx");
    QTest::newRow("modulate and decode")
        << QStringList{"--modulate", QStringLiteral(POLYBAND_SAMPLE_LOG), "--decode-mpx", wav}
        << QStringLiteral("exclude each other");
    QTest::newRow("card at another group rate")
        << QStringList{"--mpx-device", "null", "--group-rate", "100"} << QStringLiteral("2375/208");
    QTest::newRow("multiplex while encoding")
        << QStringList{"--encode", "--mpx", wav} << QStringLiteral("serving or --modulate");
}

void TestMpxProcess::badOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QDir::setCurrent(scratch.path());
    const FinishedRun run = runServer(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    QVERIFY2(run.err.contains("see --help"), run.err.constData());
    QVERIFY(!QFile::exists(scratch.filePath(QStringLiteral("never.wav"))));
}

void TestMpxProcess::servedGroupsComeBack_data()
{
    QTest::addColumn<QString>("target"); // "-": raw samples on standard output
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("rate");
    QTest::newRow("WAV, float, 192 kHz")
        << QStringLiteral("served.wav") << QStringLiteral("float") << 192000;
    QTest::newRow("standard output, 16 bits, 228 kHz")
        << QStringLiteral("-") << QStringLiteral("s16") << 228000;
}

void TestMpxProcess::servedGroupsComeBack()
{
    // The server writes the multiplex while the player feeds it the sample
    // log as the console does, and stops itself after --duration. The
    // demodulator gives back the groups the server sent, as its
    // --log-received file lists them, in order, none added, and the
    // programme the server itself decoded.
    QFETCH(QString, target);
    QFETCH(QString, format);
    QFETCH(int, rate);
    const QString tag = QString::number(rate);
    const QString received = scratch.filePath(QStringLiteral("received-%1.rds").arg(tag));
    const QString stats = scratch.filePath(QStringLiteral("stats-%1.json").arg(tag));
    const QString signal = target == QLatin1String("-")
                               ? scratch.filePath(QStringLiteral("served-%1.raw").arg(tag))
                               : scratch.filePath(target);
    RunningServer server;
    if (target == QLatin1String("-"))
        server.process.setStandardOutputFile(signal);
    QVERIFY2(server.start({"--mpx", target == QLatin1String("-") ? target : signal, "--mpx-format",
                           format, "--mpx-rate", QString::number(rate), "--duration",
                           QString::number(servedSeconds), "--log-received", received, "--stats",
                           stats, "--quiet"}),
             server.errors.constData());

    QProcess player;
    player.start(QStringLiteral(POLYBAND_SERVER_BINARY),
                 {"--play", QStringLiteral(POLYBAND_SAMPLE_LOG), "--data-port",
                  QString::number(server.dataPort)});
    QVERIFY(server.process.waitForFinished((servedSeconds + 20) * 1000));
    QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.process.exitCode(), 0);
    QVERIFY(player.waitForFinished(WaitTimeoutMs));

    const QJsonObject counters = readJson(stats);
    const int sent = counters.value("sent").toInt();
    // The server's time runs from its start, the player's groups from
    // whenever the machine got it going: at least a second's worth of them
    // goes out, however late that was.
    QVERIFY2(sent >= 11, qPrintable(QString::number(sent)));
    const QList<QByteArray> queued = fileLines(received);
    QVERIFY(queued.size() >= sent);

    const QString report = scratch.filePath(QStringLiteral("decoded-%1.json").arg(tag));
    QStringList arguments = decodeArguments(signal, report);
    if (target == QLatin1String("-"))
        arguments += {"--mpx-rate", QString::number(rate), "--mpx-format", format};
    const FinishedRun decoded = runServer(arguments);
    QVERIFY2(decoded.exitCode == 0, decoded.err.constData());
    // A slot that found the queue empty after the first group (the player
    // late on a busy machine) carries a filler, a 15B group repeating the
    // PI, which the sample log never has and the server does not count.
    QList<QByteArray> groups;
    int fillers = 0;
    for (const QByteArray &line : lines(decoded.out)) {
        const std::optional<RdsGroup> group = LogLine::parseGroup(line);
        QVERIFY2(group, line.constData());
        if (group->type() == 15 && group->versionB()) {
            QCOMPARE(group->a, quint16(0xD3C2));
            QCOMPARE(group->c, group->a);
            QCOMPARE(group->d, group->b);
            ++fillers;
        } else {
            groups.append(line);
        }
    }
    QCOMPARE(groups, queued.mid(0, sent));
    QVERIFY(fillers <= counters.value("underruns").toInt());

    const QJsonObject measured = readJson(report);
    QCOMPARE(measured.value("sampleRate").toInt(), rate);
    QCOMPARE(measured.value("blocksBad").toInt(), 0);
    QCOMPARE(measured.value("blocksCorrected").toInt(), 0);
    QCOMPARE(measured.value("pilotLevelPercent").toDouble(), 9.0);
    QVERIFY(qAbs(measured.value("rdsLevelPercent").toDouble() - 4.0) < 0.1);
    QCOMPARE(measured.value("programme").toObject(), counters.value("programme").toObject());
    QCOMPARE(measured.value("programme").toObject().value("ps").toString(),
             QStringLiteral("POLYBAND"));
    QVERIFY(!measured.value("programme").toObject().value("rt").toString().isEmpty());
    // The signal lasts as long as the slots that went by.
    const double seconds = measured.value("seconds").toDouble();
    const int slotCount = counters.value("slots").toInt();
    QVERIFY2(qAbs(seconds - slotCount * 208 / 2375.0) < 0.05, qPrintable(QString::number(seconds)));
}

void TestMpxProcess::modulatedLogComesBack_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("piped"); // the log on standard input, raw samples on standard output
    QTest::addColumn<QString>("pi");
    QTest::addColumn<QString>("ps");
    QTest::addColumn<QString>("rt");

    QFile sample(QStringLiteral(POLYBAND_SAMPLE_LOG));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    const QByteArray demo = sample.readAll();
    QTest::newRow("sample log, float, 192 kHz")
        << demo << QStringList() << false << "D3C2"
        << "POLYBAND"
        << "Welcome to Polyband! This is RDS from the bundled demo server.";
    QTest::newRow("receiver's log, 16 bits, 228 kHz")
        << ReceiverLogFixture::receiverLog()
        << QStringList{"--mpx-format", "s16", "--mpx-rate", "228000"} << false << "1A2B"
        << "RADIO 7 " << QStringLiteral("Hörfunk-Test");
    QTest::newRow("receiver's log through pipes, no pilot, a tone")
        << ReceiverLogFixture::receiverLog()
        << QStringList{"--mpx-pilot", "0", "--mpx-tone", "1000"} << true << "1A2B"
        << "RADIO 7 " << QStringLiteral("Hörfunk-Test");
}

void TestMpxProcess::modulatedLogComesBack()
{
    QFETCH(QByteArray, log);
    QFETCH(QStringList, options);
    QFETCH(bool, piped);
    QFETCH(QString, pi);
    QFETCH(QString, ps);
    QFETCH(QString, rt);
    const QString logPath = scratch.filePath(QStringLiteral("modulate.rds"));
    QVERIFY(writeFile(logPath, log));
    const QString signal = scratch.filePath(piped ? QStringLiteral("modulated.raw")
                                                  : QStringLiteral("modulated.wav"));
    const FinishedRun written =
        piped ? runServer(QStringList{"--modulate", "-", "--mpx", "-"} + options, 60000, log)
              : runServer(QStringList{"--modulate", logPath, "--mpx", signal} + options, 60000);
    QVERIFY2(written.exitCode == 0, written.err.constData());
    if (piped)
        QVERIFY(writeFile(signal, written.out));
    else
        QVERIFY(written.out.isEmpty());

    // The whole groups of the log come back, the lines with uncorrected
    // blocks do not (they take no slot), nor do the other lines.
    QList<QByteArray> expected;
    for (const QByteArray &line : lines(log)) {
        const std::optional<RdsGroup> group = LogLine::parseGroup(line);
        if (group)
            expected.append(group->toLine());
    }
    const QString report = scratch.filePath(QStringLiteral("modulated.json"));
    QStringList arguments = decodeArguments(signal, report);
    if (piped)
        arguments += options;
    const FinishedRun decoded = runServer(arguments, 60000);
    QVERIFY2(decoded.exitCode == 0, decoded.err.constData());
    QCOMPARE(lines(decoded.out), expected);
    const QJsonObject programme = readJson(report).value("programme").toObject();
    QCOMPARE(programme.value("pi").toString(), pi);
    QCOMPARE(programme.value("ps").toString(), ps);
    QCOMPARE(programme.value("rt").toString(), rt);
}

void TestMpxProcess::fullDisk_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("modulating") << QStringList{"--modulate", QStringLiteral(POLYBAND_SAMPLE_LOG)}
                                << 1;
    // While serving, the server stops itself the clean way.
    QTest::newRow("serving") << QStringList{"--command-port", "0",  "--data-port", "0",
                                            "--duration",     "60", "--quiet"}
                             << 1;
}

void TestMpxProcess::fullDisk()
{
    // A file size limit stands in for a full disk: writing fails part way.
    // The server says so, ends with status 1 and leaves a WAV whose header
    // matches the whole samples that reached the disk.
#ifndef Q_OS_UNIX
    QSKIP("needs a shell with ulimit");
#endif
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    const QString wav = scratch.filePath(QStringLiteral("full.wav"));
    QFile::remove(wav);
    QStringList command = {QStringLiteral(POLYBAND_SERVER_BINARY)};
    command += arguments + QStringList{"--mpx", wav};
    QString quoted;
    for (const QString &word : command)
        quoted += QLatin1Char('\'') + word + QStringLiteral("' ");
    QProcess shell;
    // 100 blocks of 512 bytes; the signal that would exceed it is refused
    // (write fails with EFBIG once SIGXFSZ is ignored).
    shell.start(QStringLiteral("sh"),
                {"-c", QStringLiteral("trap '' XFSZ; ulimit -f 100; exec %1").arg(quoted)});
    QVERIFY(shell.waitForFinished(60000));
    const QByteArray err = shell.readAllStandardError();
    QCOMPARE(shell.exitStatus(), QProcess::NormalExit);
    QCOMPARE(shell.exitCode(), exitCode);
    QVERIFY2(err.contains("cannot write " + wav.toUtf8()), err.constData());
    QString why;
    QVERIFY2(headerMatches(wav, &why), qPrintable(why));
    QVERIFY(QFileInfo(wav).size() <= qint64(100) * 512);
    QVERIFY(QFileInfo(wav).size() > 40000);
}

void TestMpxProcess::unwritableTarget()
{
    // Neither a directory nor a file in a directory that does not exist:
    // status 1 before the server listens.
    for (const QString &target :
         {scratch.path(), scratch.filePath(QStringLiteral("missing/dir/out.wav"))}) {
        const FinishedRun run = runServer(
            {"--mpx", target, "--command-port", "0", "--data-port", "0"});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(!run.err.contains("listening"), run.err.constData());
        QVERIFY2(run.err.contains(target.toUtf8()), run.err.constData());
    }
}

void TestMpxProcess::decodeErrors_data()
{
    QTest::addColumn<QStringList>("make"); // writes the recording; empty: none
    QTest::addColumn<QString>("message");
    QTest::newRow("missing file") << QStringList() << QStringLiteral("cannot read");
    QTest::newRow("too low a rate")
        << QStringList{"--modulate",   QStringLiteral(POLYBAND_SAMPLE_LOG),
                       "--mpx",        "-",
                       "--mpx-format", "s16"}
        << QStringLiteral("cannot carry the 57 kHz subcarrier");
    QTest::newRow("no RDS") << QStringList{"--modulate", QStringLiteral(POLYBAND_SAMPLE_LOG),
                                           "--mpx-rds", "0"}
                            << QStringLiteral("no RDS groups found");
}

void TestMpxProcess::decodeErrors()
{
    QFETCH(QStringList, make);
    QFETCH(QString, message);
    const QString path = scratch.filePath(QStringLiteral("recording"));
    QFile::remove(path);
    QStringList decode = {"--decode-mpx", path};
    if (!make.isEmpty()) {
        if (make.contains(QStringLiteral("-"))) {
            // Raw samples, read as if they were at 48 kHz.
            const FinishedRun run = runServer(make, 60000);
            QCOMPARE(run.exitCode, 0);
            QVERIFY(writeFile(path, run.out));
            decode += {"--mpx-rate", "48000", "--mpx-format", "s16"};
        } else {
            const FinishedRun run = runServer(make + QStringList{"--mpx", path}, 60000);
            QCOMPARE(run.exitCode, 0);
        }
    }
    const FinishedRun run = runServer(decode, 60000);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    QVERIFY(run.out.isEmpty());
}

// Samples that are no number, or far beyond full scale, end in a report
// like any recording without RDS, never in a crash.
void TestMpxProcess::hostileSamples_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("one NaN in silence") << QStringLiteral("nan");
    QTest::newRow("infinities") << QStringLiteral("inf");
    QTest::newRow("minus infinities") << QStringLiteral("-inf");
    QTest::newRow("random bit patterns") << QStringLiteral("random");
}

void TestMpxProcess::hostileSamples()
{
    QFETCH(QString, kind);
    constexpr int Rate = 192000;
    std::vector<float> samples(Rate, 0.0f);
    QRandomGenerator random(7);
    for (size_t i = 0; i < samples.size(); ++i) {
        if (kind == QLatin1String("nan"))
            samples[i] = i == 1000 ? std::numeric_limits<float>::quiet_NaN() : 0.0f;
        else if (kind == QLatin1String("inf"))
            samples[i] = std::numeric_limits<float>::infinity();
        else if (kind == QLatin1String("-inf"))
            samples[i] = -std::numeric_limits<float>::infinity();
        else {
            const quint32 bits = random.generate();
            std::memcpy(&samples[i], &bits, sizeof bits);
        }
    }
    const QString path = scratch.filePath(QStringLiteral("hostile.wav"));
    WavWriter writer;
    QVERIFY(writer.open(path, Rate, SampleFormat::Float32));
    // The writer clips to full scale; the raw bytes go in afterwards.
    QVERIFY(writer.write(samples.data(), qsizetype(samples.size())));
    QVERIFY(writer.finish());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QByteArray bytes = file.readAll();
    const qsizetype data = bytes.indexOf("data", 12) + 8;
    QVERIFY(data >= 8 && bytes.size() - data == qsizetype(samples.size() * sizeof(float)));
    QVERIFY(file.seek(data));
    for (float v : samples)
        file.write(reinterpret_cast<const char *>(&v), sizeof v);
    file.close();

    const FinishedRun run = runServer({QStringLiteral("--decode-mpx"), path}, 60000);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("1.00 s at 192000 Hz"), run.err.constData());
    QVERIFY2(run.err.contains("no RDS groups found"), run.err.constData());
}

// Input without an end (a pipe that never closes) is decoded up to
// --duration, and the program stops reading there instead of holding it all.
void TestMpxProcess::endlessInputStops()
{
    QProcess server;
    server.start(QStringLiteral(POLYBAND_SERVER_BINARY),
                 {QStringLiteral("--decode-mpx"), QStringLiteral("-"), QStringLiteral("--duration"),
                  QStringLiteral("2")});
    QVERIFY(server.waitForStarted());
    const QByteArray zeros(qsizetype(256) * 1024, '\0');
    qint64 written = 0;
    auto feed = [&]() {
        while (server.state() == QProcess::Running && server.bytesToWrite() < 4 * zeros.size()) {
            server.write(zeros);
            written += zeros.size();
        }
    };
    connect(&server, &QProcess::bytesWritten, this, feed);
    feed();
    QTRY_COMPARE_WITH_TIMEOUT(server.state(), QProcess::NotRunning, 120000);
    server.disconnect(this);
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    const QByteArray err = server.readAllStandardError();
    QVERIFY2(err.contains("only the first 2 s of the signal decoded"), err.constData());
    QVERIFY2(err.contains("2.00 s at 192000 Hz"), err.constData());
    // Two seconds of float samples are 1.5 MB; it stopped reading soon after.
    QVERIFY2(written < qint64(64) * 1024 * 1024, qPrintable(QString::number(written)));
}

// A --modulate run killed half-way leaves a WAV whose header counts samples
// it wrote (up to half a second before), not none: the header is brought up
// to date while it writes, as serving does.
void TestMpxProcess::killedModulationLeavesHeader()
{
    // Long enough to take far more than a second anywhere: the sample log
    // fifty times over, about 50 minutes of signal.
    QFile sample(QStringLiteral(POLYBAND_SAMPLE_LOG));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    const QByteArray once = sample.readAll();
    const QString logPath = scratch.filePath(QStringLiteral("long.rds"));
    QVERIFY(writeFile(logPath, once.repeated(50)));
    const QString wavPath = scratch.filePath(QStringLiteral("killed.wav"));
    QFile::remove(wavPath);

    // Bytes of samples the header counts, and that the file holds.
    auto sizes = [&](quint32 *counted, qint64 *held) {
        QFile wav(wavPath);
        if (!wav.open(QIODevice::ReadOnly))
            return false;
        const QByteArray head = wav.read(4096);
        const qsizetype data = head.indexOf("data", 12);
        if (data < 0 || head.size() < data + 8)
            return false;
        *counted = qFromLittleEndian<quint32>(head.constData() + data + 4);
        *held = wav.size() - (data + 8);
        return true;
    };

    QProcess server;
    server.start(QStringLiteral(POLYBAND_SERVER_BINARY),
                 {QStringLiteral("--modulate"), logPath, QStringLiteral("--mpx"), wavPath,
                  QStringLiteral("--mpx-format"), QStringLiteral("s16")});
    QVERIFY(server.waitForStarted());
    quint32 counted = 0;
    qint64 held = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        server.state() != QProcess::Running || (sizes(&counted, &held) && counted > 0), 60000);
    QVERIFY2(server.state() == QProcess::Running, "the run ended before it was killed");
    server.kill();
    QVERIFY(server.waitForFinished(WaitTimeoutMs));

    QVERIFY(sizes(&counted, &held));
    QVERIFY(counted > 0);
    QVERIFY2(qint64(counted) <= held,
             qPrintable(QStringLiteral("%1 of %2").arg(counted).arg(held)));
    QCOMPARE(counted % 2, 0u);
}

// SIGINT or SIGTERM (Ctrl+C on Windows) stops --modulate early, between two
// groups, with the signal ended as a whole one and the WAV's header counting
// every sample in the file; the run says how far it got and ends with
// status 1, as the multiplex of the log is not all there.
void TestMpxProcess::stoppedModulationEndsWhole_data()
{
    QTest::addColumn<ProcessControl::StopRequest>("request");
    QTest::newRow("SIGINT, Ctrl+C") << ProcessControl::StopRequest::Interrupt;
#ifndef Q_OS_WIN
    QTest::newRow("SIGTERM") << ProcessControl::StopRequest::Terminate;
#endif
}

void TestMpxProcess::stoppedModulationEndsWhole()
{
    QFETCH(ProcessControl::StopRequest, request);
    // About 20 minutes of signal, far more than the time to a stop.
    QFile sample(QStringLiteral(POLYBAND_SAMPLE_LOG));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    const QByteArray log = sample.readAll().repeated(20);
    const QString logPath = scratch.filePath(QStringLiteral("stopped.rds"));
    QVERIFY(writeFile(logPath, log));
    const QString wavPath = scratch.filePath(QStringLiteral("stopped.wav"));
    QFile::remove(wavPath);

    QProcess server;
    ProcessControl::prepare(server);
    server.start(QStringLiteral(POLYBAND_SERVER_BINARY),
                 {QStringLiteral("--modulate"), logPath, QStringLiteral("--mpx"), wavPath,
                  QStringLiteral("--mpx-format"), QStringLiteral("s16")});
    QVERIFY(server.waitForStarted());
    // Stopped once it has written a megabyte.
    QTRY_VERIFY_WITH_TIMEOUT(
        server.state() != QProcess::Running || QFileInfo(wavPath).size() > (1 << 20), 60000);
    QVERIFY2(server.state() == QProcess::Running, "the run ended before it was stopped");
    QVERIFY(ProcessControl::requestStop(server, request));
    QVERIFY(server.waitForFinished(WaitTimeoutMs));
    const QByteArray err = server.readAllStandardError();
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 1);
    const int groups = int(lines(log).size());
    QVERIFY2(err.contains(QByteArray(" of ") + QByteArray::number(groups) + " groups, "),
             err.constData());
    QVERIFY2(err.contains("stopped on signal"), err.constData());
    QString why;
    QVERIFY2(headerMatches(wavPath, &why, 2), qPrintable(why));
    QVERIFY(QFileInfo(wavPath).size() < qint64(groups) * 192000 * 2 * 208 / 2375);

    // What the header counts is a signal that decodes, every group whole.
    const FinishedRun decoded = runServer({QStringLiteral("--decode-mpx"), wavPath}, 60000);
    QVERIFY2(decoded.exitCode == 0, decoded.err.constData());
    const QList<QByteArray> back = lines(decoded.out);
    QVERIFY(!back.isEmpty());
    QCOMPARE(back, lines(log).mid(0, back.size()));
}

void TestMpxProcess::soundCard()
{
    // ALSA's file plug-in records what a card would play (it has no clock:
    // the system clock paces it). Twelve groups go out in about a second;
    // the recording gives them back.
    if (!MpxDevice::available())
        QSKIP("built without sound-card output");
    const FinishedRun missing = runServer(
        {"--mpx-device", "polyband_no_such_card", "--command-port", "0", "--data-port", "0"});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY2(missing.err.contains("cannot open sound card polyband_no_such_card"),
             missing.err.constData());

    const QString raw = scratch.filePath(QStringLiteral("card.raw"));
    QFile::remove(raw);
    RunningServer server;
    QVERIFY2(server.start({"--mpx-device", QStringLiteral("file:FILE=%1,FORMAT=raw").arg(raw),
                           "--duration", "2"}),
             server.errors.constData());
    LineClient data;
    QVERIFY(data.connectTo(server.dataPort));
    QList<QByteArray> sent;
    for (const QByteArray &line : ReceiverLogFixture::Groups)
        sent.append(line);
    for (const QByteArray &line : sent)
        data.send(line);
    QVERIFY(data.flush());
    QVERIFY(server.process.waitForFinished(WaitTimeoutMs));
    QCOMPARE(server.process.exitCode(), 0);
    const QByteArray log = server.errors + server.process.readAllStandardError();
    QVERIFY2(log.contains("no clock of its own"), log.constData());

    const FinishedRun decoded = runServer({"--decode-mpx", raw, "--mpx-rate", "192000"}, 60000);
    QVERIFY2(decoded.exitCode == 0, decoded.err.constData());
    const QList<QByteArray> groups = lines(decoded.out);
    // The groups sent, then fillers (15B) until the server stopped.
    QVERIFY(groups.size() >= sent.size());
    QCOMPARE(groups.mid(0, sent.size()), sent);
    for (const QByteArray &line : groups.mid(sent.size())) {
        const std::optional<RdsGroup> filler = LogLine::parseGroup(line);
        QVERIFY2(filler && filler->type() == 15 && filler->versionB() && filler->a == 0x1A2B
                     && filler->c == filler->a && filler->d == filler->b,
                 line.constData());
    }
}

QTEST_GUILESS_MAIN(TestMpxProcess)
#include "tst_mpxprocess.moc"
