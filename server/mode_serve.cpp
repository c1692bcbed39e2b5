// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "modes.h"

#include <QCoreApplication>
#include <QTimer>

#include <climits>
#include <csignal>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

#include "mpxdevice.h"
#include "mpxtransmission.h"
#include "options.h"
#include "polybandserver.h"
#include "signalwatcher.h"
#include "statsfile.h"
#include "wavfile.h"

using Program::say;

namespace {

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

// Where the multiplex goes while serving, when it is asked for: a WAV file
// or standard output, or a sound card.
struct MultiplexOutput
{
    std::unique_ptr<WavWriter> wav;
    std::unique_ptr<MpxDevice> device;
    MpxSink *sink = nullptr;
};

// Opened before listening, so that a file or card that will not open stops
// the server at once: 0, or the exit status (said why).
int openMultiplex(const Options &options, MultiplexOutput *out)
{
    if (!options.mpxDevice.isEmpty()) {
        QString error;
        if (!MpxDevice::available()) {
            say(QStringLiteral("--mpx-device: this build has no sound-card output (built "
                               "without ALSA)"));
            return 2;
        }
        out->device = MpxDevice::open(options.mpxDevice, options.mpx.sampleRate, options.mpxFormat,
                                      &error);
        if (!out->device) {
            say(error);
            return 1;
        }
        if (!options.quiet)
            out->device->log = &say;
        out->sink = out->device.get();
    } else if (!options.mpxPath.isEmpty()) {
        out->wav = std::make_unique<WavWriter>();
        if (!out->wav->open(options.mpxPath, options.mpx.sampleRate, options.mpxFormat)) {
            say(out->wav->errorString());
            return 1;
        }
        out->sink = out->wav.get();
    }
    return 0;
}

// The clean stop: on a signal, after --duration, or when the multiplex
// cannot be written any more. The server stops, the multiplex is finished,
// the counters are written; the exit status once the event loop is done.
class Stopping
{
public:
    Stopping(QCoreApplication &application, const Options &given, PolybandServer *serving,
             MpxTransmission *transmission)
        : app(application), options(given), server(serving), multiplex(transmission)
    {
    }

    void stop()
    {
        if (stopped)
            return;
        stopped = true;
        server->stop();
        QString error;
        if (multiplex && !multiplex->finish()) {
            say(multiplex->errorString());
            status = 1;
        }
        if (!options.statsPath.isEmpty()
            && !writeStatsFile(options.statsPath, server->statistics(), &error)) {
            say(QStringLiteral("cannot write %1: %2").arg(options.statsPath, error));
            status = 1;
        }
        app.quit();
    }

    int status = 0;

private:
    QCoreApplication &app;
    const Options &options;
    PolybandServer *server;
    MpxTransmission *multiplex;
    bool stopped = false;
};

// Serves until something stops it; the exit status.
int runUntilStopped(QCoreApplication &app, const Options &options, SignalWatcher *watcher,
                    PolybandServer *server, MpxTransmission *multiplex)
{
    Stopping stopping(app, options, server, multiplex);
    QObject::connect(watcher, &SignalWatcher::received, &app, [&](int signalNumber) {
        if (!options.quiet)
            say(QStringLiteral("stopping on signal %1").arg(signalNumber));
        stopping.stop();
    });
    if (multiplex) {
        // finish() then reports what failed.
        QObject::connect(
            multiplex, &MpxTransmission::failed, &app, [&]() { stopping.stop(); },
            Qt::QueuedConnection);
    }
    QTimer duration;
    if (options.durationMs > 0) {
        duration.setSingleShot(true);
        duration.setTimerType(Qt::PreciseTimer);
        QObject::connect(&duration, &QTimer::timeout, &app, [&]() {
            if (!options.quiet)
                say(QStringLiteral("stopping after %1 s").arg(options.durationMs / 1000));
            stopping.stop();
        });
        duration.start(int(qMin<qint64>(options.durationMs, INT_MAX)));
    }
    app.exec();
    return stopping.status;
}

} // namespace

int Program::serve(QCoreApplication &app, const Options &options)
{
    if (!statsFileUsable(options))
        return 1;
    ServerConfig config = options.server;
    fitClientsToDescriptors(&config);
    SignalWatcher watcher({SIGINT, SIGTERM});
    if (!watcher.isValid()) {
        say(QStringLiteral("cannot watch for signals"));
        return 1;
    }
    MultiplexOutput output;
    if (const int status = openMultiplex(options, &output))
        return status;

    PolybandServer server(config, output.device ? output.device->clock() : Transmitter::Clock());
    if (!options.quiet)
        QObject::connect(&server, &PolybandServer::logMessage, &app, &say);
    std::unique_ptr<MpxTransmission> multiplex;
    if (output.sink) {
        multiplex = std::make_unique<MpxTransmission>(options.mpx, output.sink);
        multiplex->attach(&server.transmitterRef());
        QObject::connect(multiplex.get(), &MpxTransmission::logMessage, &app, &say);
        if (output.device && !multiplex->startDevice(output.device.get())) {
            say(output.device->errorString());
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
    return runUntilStopped(app, options, &watcher, &server, multiplex.get());
}
