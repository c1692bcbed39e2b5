// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Soak: the console plays samples/demo.rds to the real polyband-server for a
// long time, and every few minutes the network between them fails. A relay
// on loopback stands for the network: the console connects to it, it passes
// the bytes on to the server's data port, and to cut the network it drops
// both connections. The operator notices and, a few seconds later,
// reconnects through the connection dialog. At the end the server's record
// of accepted groups is compared with the sample: every group exactly once,
// in order, starting at line 1 and wrapping at the end of the sample.
//
// Usage: bench_soak [seconds] [seconds between cuts]   (default 1800 and 180)

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "benchutil.h"
#include "serverprocess.h"
#include "testsupport.h"

using namespace bench;

namespace {

const QString SamplePath = QStringLiteral(POLYBAND_SOURCE_DIR "/samples/demo.rds");
constexpr int ReconnectDelayMs = 3000;
constexpr int WarmUpMs = 10000;

// The network between console and server. One connection at a time; the
// console's bytes are passed on as they come, the server's likewise.
class Relay : public QObject
{
public:
    explicit Relay(quint16 port) : serverPort(port)
    {
        // A port above 4000: the console must take the relay for a data port.
        for (int attempt = 0; attempt < 50 && !listener.isListening(); ++attempt)
            listener.listen(QHostAddress::LocalHost,
                            LoopbackServer::freePort(LoopbackServer::DataPort));
        connect(&listener, &QTcpServer::newConnection, this, &Relay::accept);
    }

    quint16 port() const { return listener.serverPort(); }

    // The network fails. What has reached the relay from the console still
    // goes on to the server, as packets already past the break would; then
    // both connections end. The console sees its connection dropped.
    void cut()
    {
        if (console) {
            fromConsole();
            console->abort();
        }
        if (server)
            server->disconnectFromHost();
        ++cuts;
    }

    qint64 linesForwarded = 0; // complete lines from the console passed on
    int connections = 0;
    int cuts = 0;

private:
    void accept()
    {
        while (QTcpSocket *next = listener.nextPendingConnection()) {
            if (console)
                console->abort();
            console = next;
            ++connections;
            pending.clear();
            server = new QTcpSocket(this);
            connect(server, &QTcpSocket::connected, this, [this]() {
                server->write(pending);
                pending.clear();
            });
            connect(server, &QTcpSocket::readyRead, this, [this]() {
                if (console)
                    console->write(server->readAll());
            });
            connect(server, &QTcpSocket::disconnected, server, &QObject::deleteLater);
            connect(console, &QTcpSocket::readyRead, this, &Relay::fromConsole);
            connect(console, &QTcpSocket::disconnected, console, &QObject::deleteLater);
            connect(console, &QTcpSocket::disconnected, this, [this]() {
                if (server)
                    server->disconnectFromHost();
            });
            server->connectToHost(QHostAddress::LocalHost, serverPort);
        }
    }

    void fromConsole()
    {
        if (!console)
            return;
        const QByteArray bytes = console->readAll();
        linesForwarded += bytes.count('\n');
        if (server && server->state() == QAbstractSocket::ConnectedState)
            server->write(bytes);
        else
            pending += bytes;
    }

    quint16 serverPort;
    QTcpServer listener;
    QPointer<QTcpSocket> console;
    QPointer<QTcpSocket> server;
    QByteArray pending;
};

// Asks the server over its command port how many lines its data port has
// taken (groups and rejected lines); -1 if it did not answer.
qint64 linesTaken(quint16 commandPort)
{
    QTcpSocket status;
    status.connectToHost(QHostAddress::LocalHost, commandPort);
    if (!status.waitForConnected(2000))
        return -1;
    status.write("STATUS\r\n");
    QByteArray reply;
    QElapsedTimer clock;
    clock.start();
    while (!reply.contains('\n') && clock.elapsed() < 2000) {
        status.waitForReadyRead(100);
        reply += status.readAll();
    }
    const QList<QByteArray> words = reply.left(reply.indexOf('\n')).simplified().split(' ');
    const qsizetype received = words.indexOf("received");
    const qsizetype rejected = words.indexOf("rejected");
    if (received < 0 || rejected < 0 || received + 1 >= words.size()
        || rejected + 1 >= words.size())
        return -1;
    return words.at(received + 1).toLongLong() + words.at(rejected + 1).toLongLong();
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Resident bytes that one line of the events pane costs: a pane of the same
// kind, not shown, takes lines like those of a data port one at a time.
double paneBytesPerLine()
{
    constexpr int Lines = 20000;
    auto *pane = new QPlainTextEdit;
    pane->setUndoRedoEnabled(false);
    const qint64 before = residentBytes();
    for (int i = 0; i < Lines; ++i)
        pane->appendPlainText(QStringLiteral("FILL %1").arg(40 + i % 30));
    const qint64 after = residentBytes();
    delete pane;
    return double(after - before) / Lines;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(30, QByteArray(argv[1]).toInt()) : 1800;
    const int cutEvery = argc > 2 ? std::max(10, QByteArray(argv[2]).toInt()) : 180;

    // The sample, and which line ends at which file position.
    QFile sampleFile(SamplePath);
    if (!sampleFile.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(SamplePath));
    QList<QByteArray> sample;
    QHash<qint64, int> lineEndingAt;
    while (!sampleFile.atEnd()) {
        sample.append(sampleFile.readLine().simplified());
        lineEndingAt.insert(sampleFile.pos(), int(sample.size() - 1));
    }
    const int sampleLines = int(sample.size());

    ServerProcess serverProcess;
    if (!serverProcess.start())
        qFatal("polyband-server did not start: %s", serverProcess.errorOutput().constData());
    Relay relay(serverProcess.dataPort());

    MessageBoxCatcher boxes;
    FMRemote window;
    window.show();
    QTcpSocket *socket = FMRemoteProbe::socket(window);
    // The start-up attempt on the default server runs its course first.
    spinUntil(
        [socket]() {
            return socket->state() == QAbstractSocket::UnconnectedState
                   || socket->state() == QAbstractSocket::ConnectedState;
        },
        10000);
    spinUntil([]() { return !QApplication::activeModalWidget(); }, 10000);
    boxes.clear();

    const double perLine = paneBytesPerLine();

    // Every line the console reads, by its index in the sample, as the
    // playback clock ticks (this runs right after the window's own tick).
    std::vector<int> reads;
    qint64 readWhileDown = 0;
    qint64 lastPosition = 0;
    bool cutDue = false;
    QObject::connect(FMRemoteProbe::timer(window), &QTimer::timeout, [&]() {
        QFile *log = FMRemoteProbe::logFile(window);
        if (!log)
            return;
        const qint64 position = log->pos();
        if (position != lastPosition) {
            reads.push_back(lineEndingAt.value(position, -1));
            if (socket->state() != QAbstractSocket::ConnectedState)
                ++readWhileDown;
            lastPosition = position;
        }
        // A tick has just sent its line: cut half an interval later, when
        // no line is on its way. A cut in the instant a line travels loses
        // that line for any client without acknowledgements; the count of
        // lines lost in cuts below would show it.
        if (cutDue) {
            cutDue = false;
            QTimer::singleShot(30, &relay, [&]() {
                relay.cut();
                QTimer::singleShot(ReconnectDelayMs, &window, [&]() {
                    connectThroughDialog(window, QStringLiteral("127.0.0.1"), relay.port());
                });
            });
        }
    });

    connectThroughDialog(window, QStringLiteral("127.0.0.1"), relay.port());
    if (!spinUntil([socket]() { return socket->state() == QAbstractSocket::ConnectedState; },
                   10000))
        qFatal("the console did not connect to the relay");
    chooseLogFile(window, SamplePath);

    QElapsedTimer clock;
    clock.start();
    spin(WarmUpMs);
    QTextDocument *pane = FMRemoteProbe::ui(window).events->document();
    const qint64 residentStart = residentBytes();
    const int blocksStart = pane->blockCount();

    QTimer cuts;
    QObject::connect(&cuts, &QTimer::timeout, [&]() { cutDue = true; });
    cuts.start(cutEvery * 1000);
    spin(std::max(0, seconds * 1000 - int(clock.elapsed())));
    cuts.stop();
    // A reconnection that is still due is made before the end is taken.
    spinUntil(
        [&]() {
            return relay.connections == relay.cuts + 1
                   && socket->state() == QAbstractSocket::ConnectedState;
        },
        ReconnectDelayMs + 10000);
    FMRemoteProbe::onLogStop(window);
    const double playedFor = clock.nsecsElapsed() / 1e9;

    const qint64 residentEnd = residentBytes();
    const int blocksEnd = pane->blockCount();

    // Everything on its way arrives before the server is stopped.
    spinUntil([&]() { return socket->bytesToWrite() == 0; }, 5000);
    spin(200);
    spinUntil([&]() { return linesTaken(serverProcess.commandPort()) == relay.linesForwarded; },
              10000);
    if (!serverProcess.stop())
        qFatal("polyband-server did not stop cleanly");
    const QJsonObject stats = serverProcess.stats();
    const QList<QByteArray> accepted = serverProcess.acceptedGroups();

    // The console's reads: line k of the playback must be line k of the
    // sample, counted from 1 and wrapping. A forward jump skips lines, a
    // line read again is duplicated, any other step back is out of order.
    qint64 lost = 0;
    qint64 duplicated = 0;
    qint64 reordered = 0;
    qint64 expected = 0;
    for (const int index : reads) {
        const int want = int(expected % sampleLines);
        if (index == want) {
            ++expected;
            continue;
        }
        const int ahead = index < 0 ? -1 : (index - want + sampleLines) % sampleLines;
        if (ahead > 0 && ahead < sampleLines / 2) {
            lost += ahead;
            expected += ahead + 1;
        } else if (index == int((expected + sampleLines - 1) % sampleLines)) {
            ++duplicated;
        } else {
            ++reordered;
        }
    }
    // What the server accepted against what the console read. One TCP
    // connection neither reorders nor repeats, so the accepted groups must
    // be the lines read, less any that never arrived: match them in order,
    // a read line with no counterpart is lost, an accepted group with none
    // is out of order. All of these counts are exact when they are 0; when
    // something did go wrong they say what kind of fault and roughly how many.
    qint64 matched = 0;
    qsizetype next = 0;
    for (const int index : reads) {
        if (next < accepted.size() && index >= 0 && accepted.at(next) == sample.at(index)) {
            ++matched;
            ++next;
        }
    }
    lost += qint64(reads.size()) - matched;
    reordered += qint64(accepted.size()) - matched;
    // The plain check, independent of the console's own account.
    bool exact = accepted.size() == qint64(reads.size());
    for (qsizetype i = 0; exact && i < accepted.size(); ++i)
        exact = accepted.at(i) == sample.at(i % sampleLines);

    // Memory: the resident size (after free heap is given back) after the
    // warm-up and at the end. The events pane keeps every received line by
    // design, about ten fill reports a second; its share of the growth is
    // its added lines times the cost of one line, measured at start in a
    // scratch pane of the same kind with lines of the same kind. What is
    // left is what the console grew by otherwise. The relay lives in this
    // process too; it holds no more than the bytes of one read.
    const double mb = 1024.0 * 1024.0;
    const double paneGrowth = (blocksEnd - blocksStart) * perLine;
    report(QStringLiteral("soak_duration"), playedFor, QStringLiteral("s"));
    report(QStringLiteral("soak_cut_interval"), cutEvery, QStringLiteral("s"));
    report(QStringLiteral("soak_cuts"), relay.cuts, QStringLiteral("cuts"));
    report(QStringLiteral("soak_reconnections"), relay.connections - 1,
           QStringLiteral("connections"));
    report(QStringLiteral("soak_message_boxes"), boxes.boxes.size(), QStringLiteral("boxes"));
    report(QStringLiteral("soak_lines_read"), double(reads.size()), QStringLiteral("lines"));
    report(QStringLiteral("soak_lines_read_while_disconnected"), double(readWhileDown),
           QStringLiteral("lines"));
    report(QStringLiteral("soak_lines_sent"), double(relay.linesForwarded),
           QStringLiteral("lines"));
    report(QStringLiteral("soak_lines_lost_in_cuts"),
           double(qint64(reads.size()) - readWhileDown - relay.linesForwarded),
           QStringLiteral("lines"));
    report(QStringLiteral("soak_groups_received"), double(accepted.size()),
           QStringLiteral("groups"));
    report(QStringLiteral("soak_groups_rejected"),
           stats.value(QStringLiteral("rejected")).toDouble(), QStringLiteral("groups"));
    report(QStringLiteral("soak_groups_lost_queue_full"),
           stats.value(QStringLiteral("lost")).toDouble(), QStringLiteral("groups"));
    report(QStringLiteral("soak_groups_lost"), double(lost), QStringLiteral("groups"));
    report(QStringLiteral("soak_groups_duplicated"), double(duplicated), QStringLiteral("groups"));
    report(QStringLiteral("soak_groups_reordered"), double(reordered), QStringLiteral("groups"));
    report(QStringLiteral("soak_sequence_exact"), exact ? 1 : 0, QStringLiteral("flag"));
    report(QStringLiteral("soak_server_underruns"),
           stats.value(QStringLiteral("underruns")).toDouble(), QStringLiteral("slots"));
    report(QStringLiteral("soak_rss_start"), residentStart / mb, QStringLiteral("MB"));
    report(QStringLiteral("soak_rss_end"), residentEnd / mb, QStringLiteral("MB"));
    report(QStringLiteral("soak_rss_growth"), (residentEnd - residentStart) / mb,
           QStringLiteral("MB"));
    report(QStringLiteral("soak_pane_lines_start"), blocksStart, QStringLiteral("lines"));
    report(QStringLiteral("soak_pane_lines_end"), blocksEnd, QStringLiteral("lines"));
    report(QStringLiteral("soak_pane_cost_per_line"), perLine, QStringLiteral("bytes"));
    report(QStringLiteral("soak_pane_growth_estimate"), paneGrowth / mb, QStringLiteral("MB"));
    report(QStringLiteral("soak_rss_growth_without_pane"),
           (residentEnd - residentStart - paneGrowth) / mb, QStringLiteral("MB"));
    appendResults(
        QStringLiteral(
            "Soak against polyband-server through a cut network (bench_soak, %1 s, a cut every %2 s)")
            .arg(seconds)
            .arg(cutEvery));
    return exact && lost == 0 && duplicated == 0 && reordered == 0 ? 0 : 1;
}
