// Measures the RDS log playback clock. A real main window connects to a
// loopback data-port server through its connection dialog, plays a log
// chosen in its file dialog, and the bench records when the playback timer
// fires and when each line arrives at the server. It prints the mean period
// and the worst deviation from 60 ms as "name: value unit" lines.
//
// Usage: bench_tickperiod [ticks]   (default 300; runs offscreen unless
// QT_QPA_PLATFORM says otherwise)

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "fmconnect.h"
#include "fmremote.h"

namespace {

constexpr double NominalMs = 60.0;

// A period further than this from 60 ms counts as off.
constexpr double OffMs = 2.0;

struct Stats
{
    double mean = 0, min = 0, max = 0, worstDeviation = 0;
    int off = 0;
};

// Periods between consecutive time stamps (ns), in ms.
Stats periods(const std::vector<qint64> &stamps)
{
    Stats s;
    if (stamps.size() < 2)
        return s;
    s.min = 1e300;
    for (size_t i = 1; i < stamps.size(); ++i) {
        const double p = double(stamps[i] - stamps[i - 1]) / 1e6;
        s.min = std::min(s.min, p);
        s.max = std::max(s.max, p);
        s.worstDeviation = std::max(s.worstDeviation, std::fabs(p - NominalMs));
        if (std::fabs(p - NominalMs) > OffMs)
            ++s.off;
    }
    s.mean = double(stamps.back() - stamps.front()) / 1e6 / double(stamps.size() - 1);
    return s;
}

void report(const char *name, double value, const char *unit, int decimals = 3)
{
    std::printf("%s: %.*f %s\n", name, decimals, value, unit);
    std::fflush(stdout);
}

// Runs the event loop until cond holds or timeoutMs has passed.
bool runUntil(const std::function<bool()> &cond, int timeoutMs)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
        if (cond())
            loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!cond())
        loop.exec();
    return cond();
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int ticks = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;

    QTemporaryDir dir;
    const QString logPath = dir.filePath("bench.log");
    {
        QFile log(logPath);
        if (!log.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(logPath));
        for (int i = 1; i <= 50; ++i)
            log.write(QByteArray("RT bench line ") + QByteArray::number(i) + "\n");
    }

    // The data-port server: records the arrival time of every line.
    QTcpServer server;
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (server.listen(QHostAddress::LocalHost, 0) && server.serverPort() > 4000)
            break;
        server.close();
    }
    if (!server.isListening())
        qFatal("no data port to listen on");
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> arrivals;
    QByteArray pending;
    QObject::connect(&server, &QTcpServer::newConnection, [&]() {
        while (QTcpSocket *s = server.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [&, s]() {
                const qint64 now = clock.nsecsElapsed();
                pending += s->readAll();
                qsizetype end;
                while ((end = pending.indexOf("\r\n")) >= 0) {
                    arrivals.push_back(now);
                    pending.remove(0, end + 2);
                }
            });
        }
    });

    FMRemote window;
    window.show();

    // Answers every modal widget the way an operator would: message boxes
    // (the refused default server) with Ok, the connection dialog with the
    // bench server, the file dialog with the log.
    QTimer operatorHand;
    QObject::connect(&operatorHand, &QTimer::timeout, [&]() {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            box->accept();
        } else if (auto *connect = qobject_cast<FMConnect *>(modal)) {
            connect->ui.host->setText(QStringLiteral("127.0.0.1"));
            connect->ui.port->setValue(server.serverPort());
            connect->accept();
        } else if (auto *files = qobject_cast<QFileDialog *>(modal)) {
            files->selectFile(logPath);
            static_cast<QDialog *>(files)->accept();
        }
    });
    operatorHand.start(5);

    auto *socket = window.findChild<QTcpSocket *>(QString(), Qt::FindDirectChildrenOnly);
    auto *actOpen = window.findChild<QAction *>(QStringLiteral("actOpen"));
    auto *actLog = window.findChild<QAction *>(QStringLiteral("actLog"));
    if (!socket || !actOpen || !actLog)
        qFatal("window without socket or actions");

    // Let the default connection attempt fail first.
    runUntil([&]() { return socket->state() == QAbstractSocket::UnconnectedState; }, 5000);
    actOpen->trigger();
    if (!runUntil([&]() { return socket->state() == QAbstractSocket::ConnectedState; }, 5000))
        qFatal("no connection to the bench server");
    actLog->trigger();
    operatorHand.stop();

    QTimer *playback = nullptr;
    for (QTimer *t : window.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (t->isActive() && t->interval() == 60)
            playback = t;
    }
    if (!playback)
        qFatal("the playback timer is not running");

    std::vector<qint64> tickStamps;
    QObject::connect(playback, &QTimer::timeout,
                     [&]() { tickStamps.push_back(clock.nsecsElapsed()); });

    // Tick k sends line k: ticks + 1 of each give `ticks` periods.
    const size_t needed = size_t(ticks) + 1;
    const int timeoutMs = ticks * 60 * 2 + 5000;
    arrivals.clear();
    runUntil([&]() { return arrivals.size() >= needed && tickStamps.size() >= needed; },
             timeoutMs);
    if (arrivals.size() < needed)
        qFatal("only %zu lines arrived", arrivals.size());
    tickStamps.resize(needed);
    arrivals.resize(needed);

    const Stats tick = periods(tickStamps);
    const Stats arrival = periods(arrivals);
    report("periods", double(ticks), "count", 0);
    report("tick_period_mean", tick.mean, "ms");
    report("tick_period_min", tick.min, "ms");
    report("tick_period_max", tick.max, "ms");
    report("tick_worst_deviation", tick.worstDeviation, "ms");
    report("tick_periods_off_by_over_2ms", double(tick.off), "count", 0);
    report("arrival_period_mean", arrival.mean, "ms");
    report("arrival_period_min", arrival.min, "ms");
    report("arrival_period_max", arrival.max, "ms");
    report("arrival_worst_deviation", arrival.worstDeviation, "ms");
    report("arrival_periods_off_by_over_2ms", double(arrival.off), "count", 0);
    return 0;
}
