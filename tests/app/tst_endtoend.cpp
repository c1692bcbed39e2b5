// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The console against the real polyband-server process: registration and
// unregistration through the list of registered events, and a full playback
// of the sample log under the fill-level throttle, proved from what the
// server recorded.

#include <QtTest>

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QTcpSocket>
#include <QTimer>

#include <climits>

#include "processcontrol.h"
#include "serverprocess.h"
#include "testsupport.h"

namespace {

const QString SamplePath = QStringLiteral(POLYBAND_SOURCE_DIR "/samples/demo.rds");
constexpr int SampleGroups = 720;

// Level above which the console holds its playback back.
constexpr int Throttle = 64;
// The server reports its level every 100 ms and the console sends one line
// every 60 ms, so on one report of 64 the console can send at most two
// lines before the next report stops it.
constexpr int InFlight = 2;

QList<QByteArray> sampleGroups()
{
    QFile file(SamplePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> groups;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            groups.append(line.simplified().toUpper());
    }
    return groups;
}

QStringList entries(const QListWidget *list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts.append(list->item(row)->text());
    return texts;
}

QStringList paneLines(FMRemote &w)
{
    return FMRemoteProbe::eventsText(w).split(QLatin1Char('\n'));
}

// The pane's lines from the first one equal to `first` on.
QStringList paneLinesFrom(FMRemote &w, const QString &first)
{
    const QStringList lines = paneLines(w);
    const qsizetype at = lines.indexOf(first);
    return at < 0 ? QStringList() : lines.mid(at);
}

// Shows the window, lets the refused default connection report itself, then
// connects it to `port` through its connection dialog. Returns whether the
// window got there.
bool connectConsole(FMRemote &w, quint16 port)
{
    QTcpSocket *socket = FMRemoteProbe::socket(w);
    w.show();
    if (!reached(QTest::qWaitForWindowExposed(&w), "the window exposed"))
        return false;
    if (!reached(spinUntil([socket]() {
                     return socket->state() == QAbstractSocket::UnconnectedState
                            || socket->state() == QAbstractSocket::ConnectedState;
                 }),
                 "the start-up connection attempt settled"))
        return false;
    connectThroughDialog(w, QStringLiteral("127.0.0.1"), port);
    return reached(spinUntil([socket, port]() {
                       return socket->state() == QAbstractSocket::ConnectedState
                              && socket->peerPort() == port;
                   }),
                   "the window connected to the port")
           && reached(spinUntil([&w]() { return FMRemoteProbe::ui(w).run->isEnabled(); }),
                      "the command line enabled");
}

// Types a command into the command line with real key events and presses Enter.
void type(FMRemote &w, const QString &command)
{
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QLineEdit *run = FMRemoteProbe::ui(w).run;
    QTest::keyClicks(run, command);
    QTest::keyClick(run, Qt::Key_Return);
    QCOMPARE(run->text(), QString());
}

// A client of the server's command port that asks for its counters.
class StatusProbe
{
public:
    bool open(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(WaitTimeoutMs);
    }

    // The counters of the first STATUS line (queue, received, sent, lost,
    // rejected, underruns, peak); empty if the server did not answer.
    QMap<QByteArray, qint64> counters()
    {
        QMap<QByteArray, qint64> values;
        socket.write("STATUS\r\n");
        QByteArray reply;
        QDeadlineTimer deadline(WaitTimeoutMs);
        // STATUS RT is the last of the four reply lines.
        while (!(reply.contains("STATUS RT") && reply.endsWith('\n')) && !deadline.hasExpired()) {
            if (socket.bytesAvailable() == 0)
                socket.waitForReadyRead(100);
            reply += socket.readAll();
        }
        const QByteArray first = reply.left(reply.indexOf('\n')).simplified();
        const QList<QByteArray> words = first.split(' ');
        if (words.value(0) != "STATUS" || words.value(1) != "queue")
            return values;
        for (qsizetype i = 1; i + 1 < words.size(); i += 2) {
            // The queue's value is <level>/<capacity>.
            const QByteArray value = words.at(i + 1).split('/').constFirst();
            values.insert(words.at(i), value.toLongLong());
        }
        return values;
    }

    qint64 counter(const char *name) { return counters().value(name, -1); }

private:
    QTcpSocket socket;
};

QJsonObject connectionOf(const QJsonObject &stats, const QString &kind)
{
    QJsonObject found;
    int count = 0;
    const QJsonArray connections = stats.value(QStringLiteral("connections")).toArray();
    for (const auto &record : connections) {
        if (record.toObject().value(QStringLiteral("port")).toString() == kind) {
            found = record.toObject();
            ++count;
        }
    }
    return count == 1 ? found : QJsonObject();
}

qint64 number(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? qint64(value.toDouble()) : -1;
}

// Lets the held server go on, whatever the test does meanwhile.
struct Resume
{
    qint64 pid;
    ~Resume() { ProcessControl::release(pid); }
};

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void registrationThroughTheList();
    void fullPlaybackUnderThrottle();
};

// One console on the command port registers and unregisters through its
// list, a second one on the data port plays the sample log, whose
// programme service name reaches the first as an event.
void TestEndToEnd::registrationThroughTheList()
{
    ServerProcess server;
    QVERIFY2(server.start(), server.errorOutput().constData());
    MessageBoxCatcher catcher;
    FMRemote commands;
    FMRemote data;
    QListWidget *registered = FMRemoteProbe::ui(commands).registered;
    QVERIFY(connectConsole(commands, server.commandPort()));

    type(commands, QStringLiteral("REG PS"));
    QTRY_COMPARE(entries(registered), QStringList{"PS"});
    QVERIFY(paneLines(commands).contains(QStringLiteral("REG ok: PS")));

    type(commands, QStringLiteral("REG NOPE"));
    QTRY_VERIFY(paneLines(commands).contains(QStringLiteral("REG error: unknown event NOPE")));
    QCOMPARE(entries(registered), QStringList{"PS"});

    QVERIFY(connectConsole(data, server.dataPort()));
    chooseLogFile(data, SamplePath);
    QVERIFY(FMRemoteProbe::timer(data)->isActive());
    // The first four groups of the sample carry the name.
    QTRY_VERIFY(paneLines(commands).contains(QStringLiteral("EVT PS POLYBAND")));
    FMRemoteProbe::ui(data).actStop->trigger();
    QVERIFY(!FMRemoteProbe::timer(data)->isActive());

    type(commands, QStringLiteral("STATUS"));
    QTRY_VERIFY(paneLines(commands).constLast().startsWith(QStringLiteral("STATUS RT ")));

    // Hold the server while the console asks to unregister: the entry stays
    // although the request is out, and goes only with the confirmation.
    {
        QVERIFY(server.processId() > 0);
        QVERIFY(ProcessControl::hold(server.processId()));
        Resume resume{server.processId()};
        doubleClickItem(registered, registered->item(0));
        QTRY_COMPARE(FMRemoteProbe::socket(commands)->bytesToWrite(), qint64(0));
        QTest::qWait(300);
        QCOMPARE(entries(registered), QStringList{"PS"});
        QVERIFY(!paneLines(commands).contains(QStringLiteral("UNR ok: PS")));
    }
    // On a loaded machine under the sanitizers the resumed server's answer
    // has taken more than 5 s to be shown.
    QTRY_VERIFY_WITH_TIMEOUT(paneLines(commands).contains(QStringLiteral("UNR ok: PS")), 30000);
    QCOMPARE(registered->count(), 0);

    // Everything the server said to the command console, in order: one
    // name event, the counters and programme data, and nothing in between.
    const QStringList seen = paneLinesFrom(commands, QStringLiteral("REG ok: PS"));
    QCOMPARE(seen.size(), 8);
    QCOMPARE(seen.mid(0, 3),
             QStringList({"REG ok: PS", "REG error: unknown event NOPE", "EVT PS POLYBAND"}));
    QVERIFY2(seen.at(3).startsWith(QStringLiteral("STATUS queue ")), qPrintable(seen.at(3)));
    QCOMPARE(seen.mid(4, 2), QStringList({"STATUS PI D3C2", "STATUS PS POLYBAND"}));
    QVERIFY2(seen.at(6).startsWith(QStringLiteral("STATUS RT ")), qPrintable(seen.at(6)));
    QCOMPARE(seen.at(7), QStringLiteral("UNR ok: PS"));
    // The double click sent the request but stored no command.
    QCOMPARE(entries(FMRemoteProbe::ui(commands).history),
             QStringList({"REG PS", "REG NOPE", "STATUS"}));

    QVERIFY(server.stop());
    const QJsonObject stats = server.stats();
    const QJsonObject commandClient = connectionOf(stats, QStringLiteral("command"));
    const QJsonObject dataClient = connectionOf(stats, QStringLiteral("data"));
    // REG PS, REG NOPE, STATUS and the one UNR PS of the double click.
    QCOMPARE(number(commandClient, "linesIn"), qint64(4));
    QCOMPARE(
        stats.value(QStringLiteral("programme")).toObject().value(QStringLiteral("ps")).toString(),
        QStringLiteral("POLYBAND"));
    // The groups played so far are the start of the sample.
    const QList<QByteArray> accepted = server.acceptedGroups();
    QVERIFY(accepted.size() >= 4);
    QCOMPARE(number(dataClient, "accepted"), qint64(accepted.size()));
    QCOMPARE(accepted, sampleGroups().mid(0, accepted.size()));
}

// The sample log played by the console at the real RDS rate until the
// server has taken a whole pass and the start of the next: every group
// arrives once, in order; the throttle keeps the queue at about 64, and
// once it has filled the transmitter never finds it empty.
void TestEndToEnd::fullPlaybackUnderThrottle()
{
    const QList<QByteArray> sample = sampleGroups();
    QCOMPARE(sample.size(), SampleGroups);
    const int target = SampleGroups + 10;

    ServerProcess server;
    QVERIFY2(server.start(), server.errorOutput().constData());
    StatusProbe status;
    QVERIFY(status.open(server.commandPort()));
    MessageBoxCatcher catcher;
    FMRemote console;
    QVERIFY(connectConsole(console, server.dataPort()));

    // Watched after each tick of the playback clock, once the window's own
    // slot has run: a tick that moved the read position has sent the line
    // it read, since no line of the sample is blank.
    qint64 sent = 0;
    qint64 lastPosition = 0;
    bool filled = false;
    qint64 underrunsAtFill = -1;
    int lowest = INT_MAX;
    int highest = INT_MIN;
    QObject::connect(FMRemoteProbe::timer(console), &QTimer::timeout, &console, [&]() {
        QFile *log = FMRemoteProbe::logFile(console);
        if (log && log->pos() != lastPosition) {
            ++sent;
            lastPosition = log->pos();
        }
        const int level = FMRemoteProbe::fillLevel(console);
        if (!filled && level >= Throttle) {
            filled = true;
            underrunsAtFill = status.counter("underruns");
        }
        if (filled) {
            lowest = qMin(lowest, level);
            highest = qMax(highest, level);
        }
    });

    chooseLogFile(console, SamplePath);
    QVERIFY(FMRemoteProbe::timer(console)->isActive());
    QDeadlineTimer deadline(100000);
    while (status.counter("received") < target && !deadline.hasExpired())
        QTest::qWait(250);
    QVERIFY2(status.counter("received") >= target, "the server did not get a whole pass in time");
    QVERIFY(filled);
    const qint64 underrunsAtEnd = status.counter("underruns");

    FMRemoteProbe::ui(console).actStop->trigger();
    QVERIFY(!FMRemoteProbe::timer(console)->isActive());
    // Whatever is still on its way arrives before the server stops.
    QTRY_COMPARE(status.counter("received"), sent);
    QVERIFY(server.stop());
    const QJsonObject stats = server.stats();

    qInfo("sent %lld lines; queue level seen after filling %d..%d, server peak %lld; "
          "underruns %lld when filled, %lld at the end, %lld in all",
          sent, lowest, highest, number(stats, "peakQueueLevel"), underrunsAtFill, underrunsAtEnd,
          number(stats, "underruns"));

    // Exactly once each, in order, looping at the end of the file.
    QCOMPARE(number(stats, "received"), sent);
    QCOMPARE(number(stats, "accepted"), sent);
    QCOMPARE(number(stats, "lost"), qint64(0));
    QCOMPARE(number(stats, "rejected"), qint64(0));
    QCOMPARE(number(connectionOf(stats, QStringLiteral("data")), "linesIn"), sent);
    const QList<QByteArray> accepted = server.acceptedGroups();
    QCOMPARE(accepted.size(), qsizetype(sent));
    for (qsizetype i = 0; i < accepted.size(); ++i)
        QVERIFY2(accepted.at(i) == sample.at(i % SampleGroups),
                 qPrintable(QStringLiteral("group %1: %2, expected %3")
                                .arg(i)
                                .arg(QString::fromLatin1(accepted.at(i)),
                                     QString::fromLatin1(sample.at(i % SampleGroups)))));

    // The throttle: never more than 64 plus what one report lets through.
    QVERIFY(number(stats, "peakQueueLevel") >= Throttle);
    QVERIFY2(number(stats, "peakQueueLevel") <= Throttle + InFlight,
             qPrintable(QString::number(number(stats, "peakQueueLevel"))));
    QVERIFY(highest <= number(stats, "peakQueueLevel"));
    // No underrun once the queue had filled.
    QVERIFY(underrunsAtFill >= 0);
    QCOMPARE(underrunsAtEnd, underrunsAtFill);
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
