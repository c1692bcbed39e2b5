// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "modes.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <csignal>
#include <cstdio>

#include "logplayer.h"
#include "options.h"
#include "signalwatcher.h"

// Until the log has gone round --loops times, --duration is over, the
// connection fails or a signal comes; then the report on standard output.
int Program::play(QCoreApplication &app, const Options &options)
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
