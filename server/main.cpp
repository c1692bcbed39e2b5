// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QCoreApplication>
#include <QJsonDocument>

#include <csignal>
#include <cstdio>

#include "logplayer.h"
#include "options.h"
#include "polybandserver.h"
#include "rdsencoder.h"
#include "signalwatcher.h"

namespace {

void say(const QString &text)
{
    std::fprintf(stderr, "polyband-server: %s\n", qPrintable(text));
    std::fflush(stderr);
}

int encode(const Options &options)
{
    QString error;
    const QList<RdsGroup> groups = RdsEncoder::encode(options.encoder, &error);
    if (groups.isEmpty()) {
        say(error.isEmpty() ? QStringLiteral("nothing to encode") : error);
        return 2;
    }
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
    if (!succeeded)
        say(player.errorString());
    return succeeded ? 0 : 1;
}

int serve(QCoreApplication &app, const Options &options)
{
    SignalWatcher watcher({SIGINT, SIGTERM});
    if (!watcher.isValid()) {
        say(QStringLiteral("cannot watch for signals"));
        return 1;
    }
    PolybandServer server(options.server);
    if (!options.quiet)
        QObject::connect(&server, &PolybandServer::logMessage, &app, &say);
    if (!server.start()) {
        say(server.errorString());
        return server.addressInUse() ? 3 : 1;
    }
    say(QStringLiteral("listening on %1, command port %2, data port %3")
            .arg(options.server.address.toString())
            .arg(server.commandPort())
            .arg(server.dataPort()));

    int status = 0;
    QObject::connect(&watcher, &SignalWatcher::received, &app, [&](int signalNumber) {
        if (!options.quiet)
            say(QStringLiteral("stopping on signal %1").arg(signalNumber));
        server.stop();
        QString error;
        if (!options.statsPath.isEmpty() && !server.writeStatistics(options.statsPath, &error)) {
            say(QStringLiteral("cannot write %1: %2").arg(options.statsPath, error));
            status = 1;
        }
        app.quit();
    });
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

    switch (options.mode) {
    case Options::Encode:
        return encode(options);
    case Options::Play:
        return play(app, options);
    case Options::Serve:
        break;
    }
    return serve(app, options);
}
