// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif
#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

#include "logline.h"
#include "logplayer.h"
#include "mpxdemodulator.h"
#include "mpxdevice.h"
#include "mpxtransmission.h"
#include "options.h"
#include "polybandserver.h"
#include "rdsdecoder.h"
#include "rdsencoder.h"
#include "signalwatcher.h"
#include "wavfile.h"

namespace {

void say(const QString &text)
{
    std::fprintf(stderr, "polyband-server: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// Whether the --stats file can be written, tried before any work is done:
// a typo must not cost the counters of a whole run.
bool statsWritable(const QString &path)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.cancelWriting();
        return true;
    }
    const QFileInfo info(path);
    const QFileInfo directory(info.absolutePath());
    QString why = file.errorString();
    if (!directory.exists())
        why = QStringLiteral("no such directory %1").arg(directory.filePath());
    else if (!directory.isDir())
        why = QStringLiteral("%1 is not a directory").arg(directory.filePath());
    else if (!directory.isWritable() || (info.exists() && !info.isWritable()))
        why = QStringLiteral("Permission denied");
    say(QStringLiteral("cannot write %1: %2").arg(path, why));
    return false;
}

// Both ports' clients need a descriptor each, and what is refused needs one
// for as long as it takes to say so. Past the process's limit, accepting
// fails and new clients would wait unanswered: the allowance is cut to
// what the limit holds.
void fitClientsToDescriptors(ServerConfig *config)
{
#ifdef Q_OS_UNIX
    // Listening sockets, standard streams, files, the event loop's own.
    constexpr rlim_t reserved = 32;
    const rlim_t wanted = 2 * rlim_t(config->maxClientsPerPort) + reserved;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
        || limit.rlim_cur >= wanted)
        return;
    const rlim_t raised = limit.rlim_max == RLIM_INFINITY ? wanted : qMin(wanted, limit.rlim_max);
    if (raised > limit.rlim_cur) {
        rlimit more = limit;
        more.rlim_cur = raised;
        if (setrlimit(RLIMIT_NOFILE, &more) == 0)
            limit = more;
    }
    if (limit.rlim_cur >= wanted)
        return;
    const int fits = limit.rlim_cur > reserved + 2 ? int((limit.rlim_cur - reserved) / 2) : 1;
    say(QStringLiteral("--max-clients %1: the descriptor limit (%2) holds %3 clients a port; "
                       "allowing %3")
            .arg(config->maxClientsPerPort)
            .arg(qulonglong(limit.rlim_cur))
            .arg(fits));
    config->maxClientsPerPort = fits;
#else
    Q_UNUSED(config);
#endif
}

int encode(const Options &options)
{
    QString error;
    const QList<RdsGroup> groups = RdsEncoder::encode(options.encoder, &error);
    if (groups.isEmpty()) {
        say(error.isEmpty() ? QStringLiteral("nothing to encode") : error);
        return 2;
    }
#ifdef Q_OS_WIN
    // The same file on every system: line ends of LF alone, as the sample
    // log has them (the console and the server read CR LF as well).
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    for (const RdsGroup &group : groups) {
        const QByteArray line = group.toLine() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int play(QCoreApplication &app, const Options &options)
{
    LogPlayer player(options.player);
    SignalWatcher watcher({SIGINT, SIGTERM});
    bool succeeded = false;
    QObject::connect(&player, &LogPlayer::finished, &app, [&](bool ok) {
        succeeded = ok;
        app.quit();
    });
    QObject::connect(&watcher, &SignalWatcher::received, &app, [&]() {
        succeeded = true;
        app.quit();
    });
    if (!player.start()) {
        say(player.errorString());
        return 1;
    }
    app.exec();
    const QByteArray report = QJsonDocument(player.report()).toJson(QJsonDocument::Compact);
    std::printf("%s\n", report.constData());
    if (!succeeded) {
        say(player.errorString());
        return 1;
    }
    if (player.sentCount() > 0 && player.rejectedCount() >= player.sentCount()) {
        say(QStringLiteral("the server rejected every line sent (%1)").arg(player.sentCount()));
        return 1;
    }
    if (player.lostCount() > 0) {
        say(QStringLiteral("%1 groups lost to a full queue").arg(player.lostCount()));
        return 4;
    }
    return 0;
}

// The groups of an RDS log, in the forms the data port takes: titles,
// metadata and comments are skipped, so are lines with uncorrected blocks
// (they take no slot on the air either); anything else stops the reading.
bool readLog(const QString &path, QList<RdsGroup> *groups, QString *error)
{
    QFile file;
    const bool opened = path == QLatin1String("-")
                            ? file.open(stdin, QIODevice::ReadOnly)
                            : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QList<QByteArray> titles;
    bool groupSeen = false;
    qint64 number = 0;
    QByteArray line;
    bool overLong = false;
    while (readLogLine(&file, &line, &overLong)) {
        ++number;
        if (overLong) {
            say(QStringLiteral("%1 line %2: longer than %3 bytes, skipped")
                    .arg(path)
                    .arg(number)
                    .arg(MaxLogLineBytes));
            continue;
        }
        if (line.trimmed().isEmpty())
            continue;
        const LogLine parsed = LogLine::classify(line);
        switch (parsed.kind) {
        case LogLine::Group:
            groupSeen = true;
            groups->append(parsed.group);
            break;
        case LogLine::Partial:
            groupSeen = true;
            break;
        case LogLine::Note:
            break;
        case LogLine::Text:
            if (!groupSeen)
                titles.append(line);
            else if (!titles.contains(line)) {
                *error = QStringLiteral("%1 line %2: text where a group line was expected")
                             .arg(path)
                             .arg(number);
                return false;
            }
            break;
        case LogLine::Malformed:
            *error = QStringLiteral("%1 line %2: %3")
                         .arg(path)
                         .arg(number)
                         .arg(QString::fromLatin1(parsed.reason));
            return false;
        }
    }
    return true;
}

int modulate(const Options &options)
{
    QList<RdsGroup> groups;
    QString error;
    if (!readLog(options.modulatePath, &groups, &error)) {
        say(error);
        return 1;
    }
    if (groups.isEmpty()) {
        say(QStringLiteral("%1 holds no group").arg(options.modulatePath));
        return 1;
    }
    WavWriter writer;
    if (!writer.open(options.mpxPath, options.mpx.sampleRate, options.mpxFormat)) {
        say(writer.errorString());
        return 1;
    }
    if (!MpxTransmission::modulate(groups, options.mpx, &writer, &error)) {
        say(error);
        return 1;
    }
    say(QStringLiteral("%1 groups, %2 s of multiplex at %3 Hz written to %4")
            .arg(groups.size())
            .arg(double(writer.samplesWritten()) / options.mpx.sampleRate, 0, 'f', 2)
            .arg(options.mpx.sampleRate)
            .arg(writer.isRaw() ? QStringLiteral("standard output") : options.mpxPath));
    return 0;
}

// The most of a recording that --decode-mpx takes without --duration: half
// an hour of signal, which the demodulator holds in about 520 MB.
constexpr qint64 DecodeLimitSeconds = 1800;

int decodeMpx(const Options &options)
{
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
    const qint64 limit = limitSeconds * reader.sampleRate();
    qint64 fed = 0;
    bool cut = false;
    std::vector<float> buffer(65536);
    for (;;) {
        const qsizetype want = qsizetype(qMin<qint64>(qint64(buffer.size()), limit - fed));
        if (want == 0) {
            cut = reader.read(buffer.data(), 1) > 0;
            break;
        }
        const qsizetype n = reader.read(buffer.data(), want);
        if (n < 0) {
            say(QStringLiteral("%1: %2").arg(options.decodePath, reader.errorString()));
            return 1;
        }
        if (n == 0)
            break;
        demodulator.feed(buffer.data(), n);
        fed += n;
    }
    const bool cutShort = cut && options.durationMs == 0;
    if (cut)
        say(QStringLiteral("%1: only the first %2 s of the signal decoded%3")
                .arg(options.decodePath)
                .arg(limitSeconds)
                .arg(cutShort ? QStringLiteral(" (the most without --duration)") : QString()));
    const MpxAnalysis analysis = demodulator.finish();
    RdsDecoder programme;
    for (const MpxDecodedGroup &found : analysis.groups) {
        programme.feed(found.group, found.blocks);
        const QByteArray line = found.toLine() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    }
    std::fflush(stdout);

    QJsonObject report = analysis.toJson();
    report.insert(QStringLiteral("programme"),
                  QJsonObject{{QStringLiteral("pi"), programme.piText()},
                              {QStringLiteral("ps"), programme.ps()},
                              {QStringLiteral("rt"), programme.radiotext()}});
    if (!options.statsPath.isEmpty()) {
        QSaveFile file(options.statsPath);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(QJsonDocument(report).toJson(QJsonDocument::Indented)) < 0
            || !file.commit()) {
            say(QStringLiteral("cannot write %1: %2").arg(options.statsPath, file.errorString()));
            return 1;
        }
    }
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
    if (analysis.groups.isEmpty()) {
        say(QStringLiteral("no RDS groups found"));
        return 1;
    }
    say(QStringLiteral("PI %1, PS \"%2\", RT \"%3\"")
            .arg(programme.piText(), programme.ps(), programme.radiotext()));
    return cutShort ? 1 : 0;
}

int serve(QCoreApplication &app, const Options &options)
{
    SignalWatcher watcher({SIGINT, SIGTERM});
    if (!watcher.isValid()) {
        say(QStringLiteral("cannot watch for signals"));
        return 1;
    }

    // The multiplex, when asked for: open where it goes before listening,
    // so that a file or card that will not open stops the server at once.
    std::unique_ptr<WavWriter> wav;
    std::unique_ptr<MpxDevice> device;
    MpxSink *sink = nullptr;
    if (!options.mpxDevice.isEmpty()) {
        QString error;
        if (!MpxDevice::available()) {
            say(QStringLiteral("--mpx-device: this build has no sound-card output (built "
                               "without ALSA)"));
            return 2;
        }
        device = MpxDevice::open(options.mpxDevice, options.mpx.sampleRate, options.mpxFormat,
                                 &error);
        if (!device) {
            say(error);
            return 1;
        }
        if (!options.quiet)
            device->log = &say;
        sink = device.get();
    } else if (!options.mpxPath.isEmpty()) {
        wav = std::make_unique<WavWriter>();
        if (!wav->open(options.mpxPath, options.mpx.sampleRate, options.mpxFormat)) {
            say(wav->errorString());
            return 1;
        }
        sink = wav.get();
    }

    PolybandServer server(options.server, device ? device->clock() : Transmitter::Clock());
    if (!options.quiet)
        QObject::connect(&server, &PolybandServer::logMessage, &app, &say);
    std::unique_ptr<MpxTransmission> multiplex;
    if (sink) {
        multiplex = std::make_unique<MpxTransmission>(options.mpx, sink);
        multiplex->attach(&server.transmitterRef());
        QObject::connect(multiplex.get(), &MpxTransmission::logMessage, &app, &say);
        if (device && !multiplex->startDevice(device.get())) {
            say(device->errorString());
            return 1;
        }
    }
    if (!server.start()) {
        say(server.errorString());
        if (multiplex)
            multiplex->finish();
        return server.addressInUse() ? 3 : 1;
    }
    say(QStringLiteral("listening on %1, command port %2, data port %3")
            .arg(options.server.address.toString())
            .arg(server.commandPort())
            .arg(server.dataPort()));

    int status = 0;
    bool stopped = false;
    // The clean stop: on a signal, after --duration, or when the multiplex
    // cannot be written any more.
    auto stop = [&]() {
        if (stopped)
            return;
        stopped = true;
        server.stop();
        QString error;
        if (multiplex && !multiplex->finish()) {
            say(multiplex->errorString());
            status = 1;
        }
        if (!options.statsPath.isEmpty() && !server.writeStatistics(options.statsPath, &error)) {
            say(QStringLiteral("cannot write %1: %2").arg(options.statsPath, error));
            status = 1;
        }
        app.quit();
    };
    QObject::connect(&watcher, &SignalWatcher::received, &app, [&](int signalNumber) {
        if (!options.quiet)
            say(QStringLiteral("stopping on signal %1").arg(signalNumber));
        stop();
    });
    if (multiplex) {
        // finish() then reports what failed.
        QObject::connect(
            multiplex.get(), &MpxTransmission::failed, &app, [&]() { stop(); },
            Qt::QueuedConnection);
    }
    QTimer duration;
    if (options.durationMs > 0) {
        duration.setSingleShot(true);
        duration.setTimerType(Qt::PreciseTimer);
        QObject::connect(&duration, &QTimer::timeout, &app, [&]() {
            if (!options.quiet)
                say(QStringLiteral("stopping after %1 s").arg(options.durationMs / 1000));
            stop();
        });
        duration.start(int(qMin<qint64>(options.durationMs, INT_MAX)));
    }
    app.exec();
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("polyband-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(POLYBAND_VERSION));

    Options options;
    QString error;
    QString help;
    switch (Options::parse(QCoreApplication::arguments(), &options, &error, &help)) {
    case Options::ShowHelp:
        std::printf("%s", qPrintable(help));
        return 0;
    case Options::ShowVersion:
        std::printf("polyband-server %s\n", POLYBAND_VERSION);
        return 0;
    case Options::Invalid:
        say(error);
        say(QStringLiteral("see --help"));
        return 2;
    case Options::Run:
        break;
    }

    const bool writesStats = options.mode == Options::Serve || options.mode == Options::DecodeMpx;
    if (writesStats && !options.statsPath.isEmpty() && !statsWritable(options.statsPath))
        return 1;
    if (options.mode == Options::Serve)
        fitClientsToDescriptors(&options.server);

    switch (options.mode) {
    case Options::Encode:
        return encode(options);
    case Options::Play:
        return play(app, options);
    case Options::Modulate:
        return modulate(options);
    case Options::DecodeMpx:
        return decodeMpx(options);
    case Options::Serve:
        break;
    }
    return serve(app, options);
}
