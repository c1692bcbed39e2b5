// Ingest under a flood: how fast a burst of server lines reaches the events
// pane, how long the event loop stalls meanwhile, and what each retained
// line costs in memory, against the limits of the socket and of the pane.

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTimer>

#include "benchutil.h"
#include "testsupport.h"

using namespace bench;

namespace {

// CPU time of the calling thread: unlike wall time, it does not grow when
// other processes take the machine's cores.
double threadCpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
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
    qint64 residentBefore = 0;
    qint64 residentAfter = 0;
};

ConsoleRun console(const QByteArray &payload, int lines)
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
    QObject::connect(&heartbeat, &QTimer::timeout, [&]() {
        const qint64 now = clock.nsecsElapsed();
        if (lastBeat >= 0)
            longestGap = qMax(longestGap, now - lastBeat);
        lastBeat = now;
    });
    QObject::connect(document, &QTextDocument::blockCountChanged, [&](int count) {
        if (count >= lines && document->lastBlock().text() == lastLine)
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
    run.residentAfter = residentBytes();
    FMRemoteProbe::socket(window)->abort();
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Usage: bench_ingest [lines [console]]; with "console" only the
    // console runs, for profiling.
    QList<int> sizes{100000, 1000000};
    if (argc > 1)
        sizes = {QByteArray(argv[1]).toInt()};
    if (argc > 2 && QByteArray(argv[2]) == "console") {
        const ConsoleRun run = console(floodLines(sizes.first()), sizes.first());
        report(QStringLiteral("ingest_console"), run.seconds, QStringLiteral("s"));
        report(QStringLiteral("ingest_console_cpu"), run.cpuSeconds, QStringLiteral("s"));
        report(QStringLiteral("ingest_longest_stall"), run.longestStallMs, QStringLiteral("ms"));
        return 0;
    }

    for (int lines : sizes) {
        const QByteArray payload = floodLines(lines);
        const QString n = QString::number(lines);
        const double raw = rawLimit(payload);
        const Timing pane = paneLimit(payload);
        const ConsoleRun run = console(payload, lines);

        report(QStringLiteral("ingest_%1_raw_limit").arg(n), raw, QStringLiteral("s"));
        report(QStringLiteral("ingest_%1_pane_limit").arg(n), pane.wall, QStringLiteral("s"));
        report(QStringLiteral("ingest_%1_pane_limit_cpu").arg(n), pane.cpu, QStringLiteral("s"));
        report(QStringLiteral("ingest_%1_console").arg(n), run.seconds, QStringLiteral("s"));
        report(QStringLiteral("ingest_%1_console_cpu").arg(n), run.cpuSeconds, QStringLiteral("s"));
        report(QStringLiteral("ingest_%1_console_rate").arg(n), lines / run.seconds,
               QStringLiteral("lines/s"));
        report(QStringLiteral("ingest_%1_longest_stall").arg(n), run.longestStallMs, QStringLiteral("ms"));
        report(QStringLiteral("ingest_%1_console_over_pane_limit").arg(n), run.seconds / pane.wall,
               QStringLiteral("x"));
        report(QStringLiteral("ingest_%1_console_over_pane_limit_cpu").arg(n),
               run.cpuSeconds / pane.cpu, QStringLiteral("x"));
        report(QStringLiteral("ingest_%1_console_over_raw").arg(n), run.seconds / raw, QStringLiteral("x"));
        report(QStringLiteral("memory_%1_resident_start").arg(n), run.residentBefore / 1048576.0,
               QStringLiteral("MiB"));
        report(QStringLiteral("memory_%1_resident_after").arg(n), run.residentAfter / 1048576.0,
               QStringLiteral("MiB"));
        report(QStringLiteral("memory_%1_bytes_per_line").arg(n),
               double(run.residentAfter - run.residentBefore) / lines, QStringLiteral("B"));
    }
    appendResults(QStringLiteral("Ingest and memory (bench_ingest)"));
    return 0;
}
