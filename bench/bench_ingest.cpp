// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Ingest under a flood: how fast a burst of server lines reaches the events
// pane, how long the event loop stalls meanwhile, and what each retained
// line costs in memory, against the limits of the socket and of the pane.
//
// With --bridge (bench/run.sh runs it so, in a session with the
// accessibility bus and a listener on it, bench/bridge.sh): the console in
// a real window on an X display, with Qt's bridge to the bus off and on,
// and what the listener heard of the events pane.

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QPlainTextEdit>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "benchconsole.h"
#include "benchutil.h"
#include "eventspane.h"
#include "testsupport.h"

using namespace bench;

namespace {

// How often the console runs with its own and with the stock layout in its
// pane, in turn, to compare the two.
constexpr int ComparedRuns = 5;
// The same for the console with the accessibility bridge off and on.
constexpr int BridgeRuns = 3;

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Seconds until a bare socket has read and discarded every byte.
double rawLimit(const QByteArray &payload)
{
    FloodServer server(payload);
    QTcpSocket socket;
    qint64 total = 0;
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&]() {
        total += socket.skip(socket.bytesAvailable());
        if (total >= payload.size())
            loop.quit();
    });
    QElapsedTimer clock;
    clock.start();
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    socket.abort();
    return seconds;
}

QString paneText(const QByteArray &payload)
{
    QString text = QString::fromUtf8(payload);
    text.remove(QLatin1Char('\r'));
    text.chop(1);
    return text;
}

struct Timing
{
    double wall = 0;
    double cpu = 0;
};

// Time for a bare pane to take all lines in one insertion and lay out.
Timing paneLimit(const QByteArray &payload)
{
    const QString text = paneText(payload);
    QPlainTextEdit pane;
    pane.resize(560, 440);
    pane.show();
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = threadCpuSeconds();
    pane.appendPlainText(text);
    QCoreApplication::processEvents();
    return {clock.nsecsElapsed() / 1e9, threadCpuSeconds() - cpuStart};
}

struct ConsoleRun
{
    double seconds = 0;
    double cpuSeconds = 0;
    double longestStallMs = 0;
    double longestStallCpuMs = 0;
    qint64 residentBefore = 0;
    qint64 residentAfter = 0;
    int shownLines = 0;
};

// With reconnectAt > 0 the operator accepts the connection dialog (to a
// silent server) once that many lines are shown, and the run ends when the
// new connection stands: what the old one had delivered is shown by then.
ConsoleRun console(const QByteArray &payload, int lines, int reconnectAt = 0)
{
    ConsoleRun run;
    MessageBoxCatcher boxes;
    FMRemote window;
    window.show();
    // Let the refused default connection be reported and dismissed first.
    QElapsedTimer settle;
    settle.start();
    while (FMRemoteProbe::socket(window)->state() != QAbstractSocket::UnconnectedState
           && settle.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    const QString lastLine = paneText(payload.right(40));
    QTextDocument *document = FMRemoteProbe::ui(window).events->document();
    FloodServer server(payload);
    run.residentBefore = residentBytes();

    QEventLoop loop;
    QElapsedTimer clock;
    qint64 lastBeat = -1;
    qint64 longestGap = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(5);
    // The same gap in this thread's CPU time: what the window itself spent
    // without coming back to the event loop, whatever else the machine runs.
    double lastBeatCpu = -1;
    double longestCpuGap = 0;
    QObject::connect(&heartbeat, &QTimer::timeout, [&]() {
        const qint64 now = clock.nsecsElapsed();
        const double nowCpu = threadCpuSeconds();
        if (lastBeat >= 0) {
            longestGap = qMax(longestGap, now - lastBeat);
            longestCpuGap = qMax(longestCpuGap, nowCpu - lastBeatCpu);
        }
        lastBeat = now;
        lastBeatCpu = nowCpu;
    });
    LoopbackServer quiet(LoopbackServer::CommandPort);
    bool reconnecting = false;
    QObject::connect(document, &QTextDocument::blockCountChanged, [&](int count) {
        if (reconnectAt > 0) {
            if (!reconnecting && count >= reconnectAt) {
                reconnecting = true;
                QTimer::singleShot(0, &window, [&]() {
                    connectThroughDialog(window, QStringLiteral("127.0.0.1"), quiet.port());
                });
            }
            return;
        }
        if (count >= lines && document->lastBlock().text() == lastLine)
            loop.quit();
    });
    QObject::connect(FMRemoteProbe::socket(window), &QTcpSocket::stateChanged,
                     [&](QAbstractSocket::SocketState state) {
                         if (reconnecting && state == QAbstractSocket::ConnectedState)
                             loop.quit();
                     });

    clock.start();
    const double cpuStart = threadCpuSeconds();
    heartbeat.start();
    connectThroughDialog(window, QStringLiteral("127.0.0.1"), server.port());
    loop.exec();
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.cpuSeconds = threadCpuSeconds() - cpuStart;
    heartbeat.stop();
    run.longestStallMs = longestGap / 1e6;
    run.longestStallCpuMs = longestCpuGap * 1e3;
    run.residentAfter = residentBytes();
    run.shownLines = document->blockCount();
    FMRemoteProbe::socket(window)->abort();
    return run;
}

// The child's side: runs one measurement and prints "key value" lines.
int phase(const QByteArray &which, int lines)
{
    const QByteArray payload = floodLines(lines);
    auto put = [](const char *key, double value) { std::printf("%s %.9g\n", key, value); };
    if (which == "raw") {
        put("seconds", rawLimit(payload));
    } else if (which == "pane") {
        const Timing pane = paneLimit(payload);
        put("seconds", pane.wall);
        put("cpu", pane.cpu);
    } else if (which == "reconnect") {
        const ConsoleRun run = console(payload, lines, lines / 2);
        put("seconds", run.seconds);
        put("stall", run.longestStallMs);
        put("stall_cpu", run.longestStallCpuMs);
        put("shown", run.shownLines);
    } else {
        // The same console with the stock plain-text layout in its pane.
        if (which == "console_stock")
            EventsPane::setOwnLayoutAllowed(false);
        // With the bridge on, Qt passes accessibility events on once it is
        // connected to the bus.
        if (which == "console_bridge") {
            QElapsedTimer wait;
            wait.start();
            while (!QAccessible::isActive() && wait.elapsed() < 20000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (!QAccessible::isActive()) {
                std::fprintf(stderr, "bench_ingest: the accessibility bridge did not start\n");
                return 1;
            }
        }
        const ConsoleRun run = console(payload, lines);
        put("seconds", run.seconds);
        put("cpu", run.cpuSeconds);
        put("stall", run.longestStallMs);
        put("stall_cpu", run.longestStallCpuMs);
        put("before", double(run.residentBefore));
        put("after", double(run.residentAfter));
    }
    return 0;
}

// What the listener wrote since `from` (a line count): the events of the
// pane (text, cursor, scroll bar) and the characters of text they carried.
struct Heard
{
    qint64 lines = 0;
    qint64 paneEvents = 0;
    qint64 characters = 0;
};

Heard heardSince(const QString &log, qint64 from)
{
    Heard heard;
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return heard;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (heard.lines++ < from)
            continue;
        const QList<QByteArray> columns = line.split('\t');
        if (columns.size() < 3)
            continue;
        const QByteArray &kind = columns.at(1);
        if (kind == "insert" || kind == "delete" || kind == "caret" || kind == "selection"
            || kind == "value") {
            ++heard.paneEvents;
            if (kind == "insert")
                heard.characters += columns.at(2).toLongLong();
        }
    }
    return heard;
}

// The console in a real window, with the accessibility bridge off and on,
// in turn; the listener's log (POLYBAND_ATSPI_LOG) says what reached it.
int bridge(int lines)
{
    const QString log = qEnvironmentVariable("POLYBAND_ATSPI_LOG");
    if (log.isEmpty() || qEnvironmentVariable("QT_QPA_PLATFORM") != u"xcb") {
        std::fprintf(stderr, "bench_ingest --bridge: run it through bench/bridge.sh\n");
        return 2;
    }
    QProcessEnvironment off = QProcessEnvironment::systemEnvironment();
    off.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    QProcessEnvironment on = off;
    on.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));

    QList<double> without, with, withCpu, withoutCpu;
    Heard heard;
    for (int i = 0; i < BridgeRuns; ++i) {
        const QMap<QByteArray, double> plain = measureInChild("bench_ingest", "console", lines,
                                                              off);
        without.append(plain.value("seconds"));
        withoutCpu.append(plain.value("cpu"));
        const qint64 before = heardSince(log, 0).lines;
        const QMap<QByteArray, double> bridged = measureInChild("bench_ingest", "console_bridge",
                                                                lines, on);
        with.append(bridged.value("seconds"));
        withCpu.append(bridged.value("cpu"));
        heard = heardSince(log, before);
    }
    const QString n = QString::number(lines);
    report(QStringLiteral("ingest_%1_window_median_of_%2").arg(n).arg(BridgeRuns), median(without),
           QStringLiteral("s"));
    report(QStringLiteral("ingest_%1_window_bridge_median_of_%2").arg(n).arg(BridgeRuns),
           median(with), QStringLiteral("s"));
    report(QStringLiteral("ingest_%1_window_bridge_over_without").arg(n),
           median(with) / median(without), QStringLiteral("x"));
    report(QStringLiteral("ingest_%1_window_cpu_median_of_%2").arg(n).arg(BridgeRuns),
           median(withoutCpu), QStringLiteral("s"));
    report(QStringLiteral("ingest_%1_window_bridge_cpu_median_of_%2").arg(n).arg(BridgeRuns),
           median(withCpu), QStringLiteral("s"));
    report(QStringLiteral("ingest_%1_window_bridge_cpu_over_without").arg(n),
           median(withCpu) / median(withoutCpu), QStringLiteral("x"));
    // What the listener heard of the pane in the last run with the bridge
    // (it may still have been reading when the console was done).
    report(QStringLiteral("ingest_%1_bridge_pane_events_heard").arg(n), double(heard.paneEvents),
           QStringLiteral("events"));
    report(QStringLiteral("ingest_%1_bridge_pane_characters_heard").arg(n),
           double(heard.characters), QStringLiteral("characters"));
    appendResults(QStringLiteral("Ingest with the accessibility bridge (bench_ingest --bridge, a "
                                 "window on Xvfb, a listener on the bus)"));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc > 3 && QByteArray(argv[1]) == "--phase")
        return phase(argv[2], QByteArray(argv[3]).toInt());
    if (argc > 1 && QByteArray(argv[1]) == "--bridge")
        return bridge(argc > 2 ? QByteArray(argv[2]).toInt() : 1000000);

    // Usage: bench_ingest [lines]
    QList<int> sizes{100000, 1000000};
    if (argc > 1)
        sizes = {QByteArray(argv[1]).toInt()};

    for (int lines : sizes) {
        const QString n = QString::number(lines);
        const double raw = measureInChild("bench_ingest", "raw", lines).value("seconds");
        const QMap<QByteArray, double> pane = measureInChild("bench_ingest", "pane", lines);
        const QMap<QByteArray, double> run = measureInChild("bench_ingest", "console", lines);
        const QMap<QByteArray, double> stock = measureInChild("bench_ingest", "console_stock",
                                                              lines);
        const double seconds = run.value("seconds");
        // The two consoles differ by a few per cent at most, less than one
        // run differs from the next on a shared machine: their ratio is
        // taken from the medians of several runs in turn.
        QList<double> own = {run.value("cpu")}, stockRuns = {stock.value("cpu")};
        for (int i = 1; i < ComparedRuns; ++i) {
            own.append(measureInChild("bench_ingest", "console", lines).value("cpu"));
            stockRuns.append(measureInChild("bench_ingest", "console_stock", lines).value("cpu"));
        }

        report(QStringLiteral("ingest_%1_raw_limit").arg(n), raw, QStringLiteral("s"));
        report(QStringLiteral("ingest_%1_pane_limit").arg(n), pane.value("seconds"),
               QStringLiteral("s"));
        report(QStringLiteral("ingest_%1_pane_limit_cpu").arg(n), pane.value("cpu"),
               QStringLiteral("s"));
        report(QStringLiteral("ingest_%1_console").arg(n), seconds, QStringLiteral("s"));
        report(QStringLiteral("ingest_%1_console_cpu").arg(n), run.value("cpu"),
               QStringLiteral("s"));
        report(QStringLiteral("ingest_%1_console_rate").arg(n), lines / seconds,
               QStringLiteral("lines/s"));
        report(QStringLiteral("ingest_%1_longest_stall").arg(n), run.value("stall"),
               QStringLiteral("ms"));
        report(QStringLiteral("ingest_%1_longest_stall_cpu").arg(n), run.value("stall_cpu"),
               QStringLiteral("ms"));
        report(QStringLiteral("ingest_%1_console_over_pane_limit").arg(n),
               seconds / pane.value("seconds"), QStringLiteral("x"));
        report(QStringLiteral("ingest_%1_console_over_pane_limit_cpu").arg(n),
               run.value("cpu") / pane.value("cpu"), QStringLiteral("x"));
        report(QStringLiteral("ingest_%1_console_over_raw").arg(n), seconds / raw,
               QStringLiteral("x"));
        report(QStringLiteral("ingest_%1_console_stock_layout").arg(n), stock.value("seconds"),
               QStringLiteral("s"));
        report(QStringLiteral("ingest_%1_console_stock_layout_cpu").arg(n), stock.value("cpu"),
               QStringLiteral("s"));
        report(QStringLiteral("ingest_%1_console_cpu_median_of_%2").arg(n).arg(ComparedRuns),
               median(own), QStringLiteral("s"));
        report(QStringLiteral("ingest_%1_console_stock_layout_cpu_median_of_%2")
                   .arg(n)
                   .arg(ComparedRuns),
               median(stockRuns), QStringLiteral("s"));
        report(QStringLiteral("ingest_%1_console_over_stock_layout_cpu").arg(n),
               median(own) / median(stockRuns), QStringLiteral("x"));
        report(QStringLiteral("ingest_%1_longest_stall_stock_layout").arg(n), stock.value("stall"),
               QStringLiteral("ms"));
        report(QStringLiteral("memory_%1_bytes_per_line_stock_layout").arg(n),
               (stock.value("after") - stock.value("before")) / lines, QStringLiteral("B"));
        report(QStringLiteral("memory_%1_resident_start").arg(n), run.value("before") / 1048576.0,
               QStringLiteral("MiB"));
        report(QStringLiteral("memory_%1_resident_after").arg(n), run.value("after") / 1048576.0,
               QStringLiteral("MiB"));
        report(QStringLiteral("memory_%1_bytes_per_line").arg(n),
               (run.value("after") - run.value("before")) / lines, QStringLiteral("B"));
    }
    // The operator reconnects half-way through the largest flood: the old
    // connection's backlog is worked off before the new one is made.
    const int lines = sizes.last();
    const QMap<QByteArray, double> reconnect = measureInChild("bench_ingest", "reconnect", lines);
    const QString at = QStringLiteral("%1_at_%2").arg(lines).arg(lines / 2);
    report(QStringLiteral("reconnect_%1_longest_stall").arg(at), reconnect.value("stall"),
           QStringLiteral("ms"));
    report(QStringLiteral("reconnect_%1_longest_stall_cpu").arg(at), reconnect.value("stall_cpu"),
           QStringLiteral("ms"));
    report(QStringLiteral("reconnect_%1_until_connected").arg(at), reconnect.value("seconds"),
           QStringLiteral("s"));
    report(QStringLiteral("reconnect_%1_lines_shown").arg(at), reconnect.value("shown"),
           QStringLiteral("lines"));
    appendResults(
        QStringLiteral("Ingest and memory (bench_ingest, each measurement in a fresh process)"));
    return 0;
}
