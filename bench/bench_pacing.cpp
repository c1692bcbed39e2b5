// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Pacing of RDS log playback against the real polyband-server: the period
// of the playback clock, and over a long playback of the sample log the
// server's queue level as the console sees it, underruns once the queue has
// filled, and lost groups.
//
// Usage: bench_pacing [seconds]   (default 300)

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <vector>

#include "benchutil.h"
#include "serverprocess.h"
#include "testsupport.h"

using namespace bench;

namespace {

constexpr int TicksMeasured = 1000;

// The server's underrun counter from a STATUS line; -1 if it holds none.
qint64 underrunsIn(const QByteArray &statusLine)
{
    const QList<QByteArray> words = statusLine.simplified().split(' ');
    const qsizetype at = words.indexOf("underruns");
    return at >= 0 && at + 1 < words.size() ? words.at(at + 1).toLongLong() : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(10, QByteArray(argv[1]).toInt()) : 300;

    ServerProcess server;
    if (!server.start())
        qFatal("polyband-server did not start: %s", server.errorOutput().constData());

    // Asks for the server's counters without ever blocking the event loop,
    // which would delay the very ticks being measured.
    QTcpSocket status;
    status.connectToHost(QHostAddress::LocalHost, server.commandPort());
    if (!status.waitForConnected(5000))
        qFatal("no connection to the command port");
    QByteArray statusReplies;
    QList<qint64> underrunReadings;
    QObject::connect(&status, &QTcpSocket::readyRead, [&]() {
        statusReplies += status.readAll();
        qsizetype end;
        while ((end = statusReplies.indexOf('\n')) >= 0) {
            const QByteArray line = statusReplies.left(end);
            statusReplies.remove(0, end + 1);
            if (line.startsWith("STATUS queue"))
                underrunReadings.append(underrunsIn(line));
        }
    });

    MessageBoxCatcher boxes;
    FMRemote window;
    window.show();
    connectThroughDialog(window, QStringLiteral("127.0.0.1"), server.dataPort());

    QElapsedTimer clock;
    std::vector<qint64> ticks;
    ticks.reserve(TicksMeasured + 1);
    int lowest = INT_MAX;
    int highest = INT_MIN;
    bool filled = false;
    double filledAfter = 0;
    QObject::connect(FMRemoteProbe::timer(window), &QTimer::timeout, [&]() {
        if (int(ticks.size()) <= TicksMeasured)
            ticks.push_back(clock.nsecsElapsed());
        const int level = FMRemoteProbe::fillLevel(window);
        if (!filled && level >= 64) {
            filled = true;
            filledAfter = clock.nsecsElapsed() / 1e9;
            status.write("STATUS\r\n");
        }
        if (filled) {
            lowest = std::min(lowest, level);
            highest = std::max(highest, level);
        }
    });

    clock.start();
    chooseLogFile(window, QStringLiteral(POLYBAND_SOURCE_DIR "/samples/demo.rds"));
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    status.write("STATUS\r\n");
    QElapsedTimer wait;
    wait.start();
    while (underrunReadings.size() < 2 && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const qint64 underrunsAtFill = underrunReadings.value(0, -1);
    const qint64 underrunsAtEnd = underrunReadings.value(1, -1);
    FMRemoteProbe::onLogStop(window);
    if (!server.stop())
        qFatal("polyband-server did not stop cleanly");
    const QJsonObject stats = server.stats();

    double worst = 0;
    for (size_t i = 1; i < ticks.size(); ++i)
        worst = std::max(worst, std::fabs((ticks[i] - ticks[i - 1]) / 1e6 - 60.0));
    const double mean = ticks.size() > 1
                            ? (ticks.back() - ticks.front()) / 1e6 / double(ticks.size() - 1)
                            : 0;

    report(QStringLiteral("pacing_ticks_measured"), double(ticks.size()) - 1,
           QStringLiteral("periods"));
    report(QStringLiteral("pacing_tick_period_mean"), mean, QStringLiteral("ms"));
    report(QStringLiteral("pacing_tick_period_mean_error"), (mean - 60.0) / 60.0 * 100.0,
           QStringLiteral("%"));
    report(QStringLiteral("pacing_tick_worst_deviation"), worst, QStringLiteral("ms"));
    report(QStringLiteral("pacing_playback_duration"), seconds, QStringLiteral("s"));
    report(QStringLiteral("pacing_queue_filled_after"), filledAfter, QStringLiteral("s"));
    report(QStringLiteral("pacing_queue_level_min_after_fill"), filled ? lowest : -1,
           QStringLiteral("groups"));
    report(QStringLiteral("pacing_queue_level_max_after_fill"), filled ? highest : -1,
           QStringLiteral("groups"));
    report(QStringLiteral("pacing_server_peak_queue_level"),
           stats.value(QStringLiteral("peakQueueLevel")).toDouble(), QStringLiteral("groups"));
    report(QStringLiteral("pacing_underruns_after_fill"),
           underrunsAtFill >= 0 && underrunsAtEnd >= 0 ? double(underrunsAtEnd - underrunsAtFill)
                                                       : -1,
           QStringLiteral("slots"));
    report(QStringLiteral("pacing_groups_received"),
           stats.value(QStringLiteral("received")).toDouble(), QStringLiteral("groups"));
    report(QStringLiteral("pacing_groups_lost"), stats.value(QStringLiteral("lost")).toDouble(),
           QStringLiteral("groups"));
    report(QStringLiteral("pacing_groups_rejected"),
           stats.value(QStringLiteral("rejected")).toDouble(), QStringLiteral("groups"));
    appendResults(
        QStringLiteral("Pacing against polyband-server (bench_pacing, %1 s)").arg(seconds));
    return 0;
}
