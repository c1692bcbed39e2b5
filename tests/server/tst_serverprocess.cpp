// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QtTest>

#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

#include "processcontrol.h"
#include "rdsgroup.h"
#include "serversupport.h"

// The real polyband-server program: start-up, signals, statistics file,
// options, the encoder mode and the playback mode.
class TestServerProcess : public QObject
{
    Q_OBJECT
private slots:
    void statsWrittenOnSignal_data();
    void statsWrittenOnSignal();
    void portInUse();
    void badOptions_data();
    void badOptions();
    void helpNamesEveryOption();
    void connectionLimitOptions();
    void statsFileCheckedAtStart_data();
    void statsFileCheckedAtStart();
    void clientsFitTheDescriptorLimit();
    void encoderMakesTheSample();
    void playbackArrivesOnceInOrder();
    void playbackCountsRejections_data();
    void playbackCountsRejections();

private:
    QTemporaryDir scratch;
};

Q_DECLARE_METATYPE(ProcessControl::StopRequest)

namespace {

// The real server, with what only a test of signals needs.
class ServerProcess : public RunningServer
{
public:
    bool stopAndWait(ProcessControl::StopRequest request)
    {
        return ProcessControl::requestStop(process, request)
               && process.waitForFinished(WaitTimeoutMs);
    }
};

using Finished = FinishedRun;

Finished runToEnd(const QStringList &arguments, int timeoutMs = WaitTimeoutMs)
{
    return runServer(arguments, timeoutMs);
}

// Polls STATUS until its counters line holds the given word pair; `last`
// gets the last counters line.
bool waitForStatus(LineClient &control, const QByteArray &pair, QByteArray *last,
                   int timeoutMs = WaitTimeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        const QList<QByteArray> replies = control.ask("STATUS", 4);
        if (!replies.isEmpty()) {
            *last = replies.first();
            if ((replies.first() + ' ').contains(' ' + pair + ' '))
                return true;
        }
        QTest::qWait(20);
    }
    return false;
}

} // namespace

void TestServerProcess::statsWrittenOnSignal_data()
{
    QTest::addColumn<ProcessControl::StopRequest>("request");
#ifdef Q_OS_WIN
    // Windows has no signals; Ctrl+C in the server's console.
    QTest::newRow("Ctrl+C") << ProcessControl::StopRequest::Interrupt;
#else
    QTest::newRow("SIGTERM") << ProcessControl::StopRequest::Terminate;
    QTest::newRow("SIGINT") << ProcessControl::StopRequest::Interrupt;
#endif
}

void TestServerProcess::statsWrittenOnSignal()
{
    QFETCH(ProcessControl::StopRequest, request);
    const QString stats = scratch.filePath(QStringLiteral("stats-%1.json").arg(int(request)));
    const QString log = scratch.filePath(QStringLiteral("received-%1.rds").arg(int(request)));
    ServerProcess server;
    QVERIFY2(server.start({QStringLiteral("--quiet"), QStringLiteral("--group-rate"),
                           QStringLiteral("0"), QStringLiteral("--queue-capacity"),
                           QStringLiteral("8"), QStringLiteral("--stats"), stats,
                           QStringLiteral("--log-received"), log}),
             server.errors.constData());

    LineClient control;
    LineClient data;
    QVERIFY(control.connectTo(server.commandPort));
    QVERIFY(data.connectTo(server.dataPort));
    QList<RdsGroup> groups;
    for (quint16 i = 0; i < 10; ++i) {
        const RdsGroup group{0xD3C2, i, quint16(i * 3), quint16(i * 7)};
        if (i < 8)
            groups.append(group);
        data.send(group.toLine());
        if (i % 4 == 0)
            data.send("not a group");
    }
    QByteArray status;
    QVERIFY2(waitForStatus(control, "lost 2", &status), status.constData());
    QVERIFY(server.stopAndWait(request));
    QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.process.exitCode(), 0);

    const QJsonObject json = readJson(stats);
    QCOMPARE(json.value("received").toInt(), 10);
    QCOMPARE(json.value("accepted").toInt(), 8);
    QCOMPARE(json.value("sent").toInt(), 0);
    QCOMPARE(json.value("lost").toInt(), 2);
    QCOMPARE(json.value("rejected").toInt(), 3);
    QCOMPARE(json.value("underruns").toInt(), 0);
    QCOMPARE(json.value("peakQueueLevel").toInt(), 8);
    QCOMPARE(json.value("queueCapacity").toInt(), 8);
    GroupDigest digest;
    for (const RdsGroup &group : groups)
        digest.add(group);
    QCOMPARE(json.value("acceptedDigest").toString(), QString::fromLatin1(digest.hex()));
    const QJsonArray connections = json.value("connections").toArray();
    QCOMPARE(connections.size(), 2);
    bool ok = false;
    QCOMPARE(readGroups(log, &ok), groups);
    QVERIFY(ok);
}

void TestServerProcess::portInUse()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    const Finished run = runToEnd({QStringLiteral("--command-port"),
                                   QString::number(holder.serverPort()),
                                   QStringLiteral("--data-port"), QStringLiteral("0")});
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.contains(QByteArray::number(holder.serverPort())), run.err.constData());
}

void TestServerProcess::badOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("rate") << QStringList{QStringLiteral("--group-rate"), QStringLiteral("fast")};
    QTest::newRow("capacity") << QStringList{QStringLiteral("--queue-capacity"),
                                             QStringLiteral("0")};
    QTest::newRow("address") << QStringList{QStringLiteral("--listen"), QStringLiteral("nowhere")};
    QTest::newRow("port") << QStringList{QStringLiteral("--data-port"), QStringLiteral("70000")};
    QTest::newRow("timeout") << QStringList{QStringLiteral("--line-timeout"), QStringLiteral("-1")};
    QTest::newRow("per address") << QStringList{QStringLiteral("--max-clients-per-address"),
                                                QStringLiteral("many")};
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")};
    QTest::newRow("stray argument") << QStringList{QStringLiteral("extra")};
    QTest::newRow("ps too long") << QStringList{QStringLiteral("--encode"), QStringLiteral("--ps"),
                                                QStringLiteral("MUCH TOO LONG")};
    QTest::newRow("two modes") << QStringList{QStringLiteral("--encode"), QStringLiteral("--play"),
                                              QStringLiteral("x")};
}

void TestServerProcess::badOptions()
{
    QFETCH(QStringList, arguments);
    const Finished run = runToEnd(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("see --help"), run.err.constData());
}

void TestServerProcess::helpNamesEveryOption()
{
    const Finished run = runToEnd({QStringLiteral("--help")});
    QCOMPARE(run.exitCode, 0);
    for (const char *option : {"--listen",
                               "--command-port",
                               "--data-port",
                               "--queue-capacity",
                               "--group-rate",
                               "--max-line",
                               "--max-clients",
                               "--max-clients-per-address",
                               "--line-timeout",
                               "--idle-timeout",
                               "--stats",
                               "--log-received",
                               "--quiet",
                               "--encode",
                               "--pi",
                               "--ps",
                               "--rt",
                               "--pty",
                               "--tp",
                               "--groups",
                               "--play",
                               "--interval",
                               "--throttle",
                               "--duration",
                               "--loops",
                               "--mpx",
                               "--mpx-device",
                               "--mpx-rate",
                               "--mpx-format",
                               "--mpx-pilot",
                               "--mpx-rds",
                               "--mpx-tone",
                               "--mpx-tone-level",
                               "--modulate",
                               "--decode-mpx",
                               "--help",
                               "--version"})
        QVERIFY2(run.out.contains(QByteArray(option) + ' ')
                     || run.out.contains(QByteArray(option) + '\n'),
                 option);
}

void TestServerProcess::connectionLimitOptions()
{
    // Two servers: with both limits on one, a second client the server got
    // to only after 0.3 s (a busy machine) would find the first one cut
    // off already, and be let in.
    RunningServer limited;
    QVERIFY2(limited.start({QStringLiteral("--line-timeout"), QStringLiteral("60"),
                            QStringLiteral("--max-clients-per-address"), QStringLiteral("1")}),
             limited.errors.constData());
    LineClient first;
    QVERIFY(first.connectTo(limited.commandPort));
    LineClient second;
    second.socket().connectToHost(QHostAddress::LocalHost, limited.commandPort);
    QVERIFY(second.waitFor([](const QByteArray &l) {
        return l == "ERR busy: too many clients from 127.0.0.1";
    }) >= 0);
    QCOMPARE(first.ask("EVENTS"), QList<QByteArray>{"EVENTS PS RT PI QUEUE CLOCK"});

    RunningServer impatient;
    QVERIFY2(impatient.start({QStringLiteral("--idle-timeout"), QStringLiteral("0.3")}),
             impatient.errors.constData());
    LineClient quiet;
    QVERIFY(quiet.connectTo(impatient.commandPort));
    QVERIFY(quiet.waitFor([](const QByteArray &l) {
        return l == "ERR closing: nothing received for 0.3 s";
    }) >= 0);
    QTRY_COMPARE(quiet.socket().state(), QAbstractSocket::UnconnectedState);
}

void TestServerProcess::statsFileCheckedAtStart_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("why");

    const QString file = scratch.filePath(QStringLiteral("plain"));
    QFile plain(file);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    QTest::newRow("no such directory")
        << scratch.filePath(QStringLiteral("typo/stats.json")) << QByteArray("no such directory");
    QTest::newRow("under a file") << file + QStringLiteral("/stats.json")
                                  << QByteArray("is not a directory");
#ifdef Q_OS_LINUX
    // Refused even to root.
    QTest::newRow("no permission")
        << QStringLiteral("/sys/polyband-stats.json") << QByteArray("Permission denied");
#endif
}

void TestServerProcess::statsFileCheckedAtStart()
{
    // Before listening, not when the counters are due at the end.
    QFETCH(QString, path);
    QFETCH(QByteArray, why);
    const Finished run = runToEnd({QStringLiteral("--command-port"), QStringLiteral("0"),
                                   QStringLiteral("--data-port"), QStringLiteral("0"),
                                   QStringLiteral("--stats"), path});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("cannot write " + path.toUtf8() + ": "), run.err.constData());
    QVERIFY2(run.err.contains(why), run.err.constData());
    QVERIFY2(!run.err.contains("listening"), run.err.constData());
}

void TestServerProcess::clientsFitTheDescriptorLimit()
{
#ifdef Q_OS_UNIX
    // 64 descriptors hold fewer clients than asked for: the server says so
    // and refuses the rest in words instead of leaving them waiting.
    RunningServer server;
    server.process.setChildProcessModifier([]() {
        const rlimit limit{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    QVERIFY2(server.start({QStringLiteral("--max-clients"), QStringLiteral("100"),
                           QStringLiteral("--quiet")}),
             server.errors.constData());
    QVERIFY2(server.errors.contains("--max-clients 100: the descriptor limit (64) holds 16 "
                                    "clients a port"),
             server.errors.constData());
    QList<LineClient *> clients;
    for (int i = 0; i < 16; ++i) {
        clients.append(new LineClient(this));
        QVERIFY(clients.last()->connectTo(server.commandPort));
        QCOMPARE(clients.last()->ask("EVENTS"), QList<QByteArray>{"EVENTS PS RT PI QUEUE CLOCK"});
    }
    LineClient refused;
    refused.socket().connectToHost(QHostAddress::LocalHost, server.commandPort);
    QVERIFY(refused.waitFor([](const QByteArray &l) { return l == "ERR busy: too many clients"; })
            >= 0);
    qDeleteAll(clients);
#else
    QSKIP("descriptor limits are a Unix matter");
#endif
}

void TestServerProcess::encoderMakesTheSample()
{
    // The arguments of tools/make-demo-rds.sh.
    const Finished run = runToEnd(
        {QStringLiteral("--encode"), QStringLiteral("--pi"), QStringLiteral("D3C2"),
         QStringLiteral("--ps"), QStringLiteral("POLYBAND"), QStringLiteral("--rt"),
         QStringLiteral("Willkommen bei Polyband! Sie hören RDS vom eigenen Demo-Server."),
         QStringLiteral("--rt"),
         QStringLiteral("Welcome to Polyband! This is RDS from the bundled demo server."),
         QStringLiteral("--groups"), QStringLiteral("720")});
    QCOMPARE(run.exitCode, 0);
    QFile sample(QStringLiteral(POLYBAND_SAMPLE_LOG));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    QCOMPARE(run.out, sample.readAll());
}

void TestServerProcess::playbackArrivesOnceInOrder()
{
    // The player mode against the server process: two passes through the
    // sample; the server's log and digest show each line once, in order.
    // The queue holds both passes: at a line a millisecond, the fill
    // reports every 100 ms hold the player back only roughly, and on a
    // loaded machine it can run past a queue of the default size before
    // the next report reaches it; flow control is tst_endtoend's subject.
    const QString stats = scratch.filePath(QStringLiteral("play-stats.json"));
    const QString log = scratch.filePath(QStringLiteral("play-received.rds"));
    ServerProcess server;
    QVERIFY2(server.start({QStringLiteral("--quiet"), QStringLiteral("--group-rate"),
                           QStringLiteral("400"), QStringLiteral("--queue-capacity"),
                           QStringLiteral("2000"), QStringLiteral("--stats"), stats,
                           QStringLiteral("--log-received"), log}),
             server.errors.constData());

    const Finished play = runToEnd({QStringLiteral("--play"), QStringLiteral(POLYBAND_SAMPLE_LOG),
                                    QStringLiteral("--data-port"), QString::number(server.dataPort),
                                    QStringLiteral("--loops"), QStringLiteral("2"),
                                    QStringLiteral("--interval"), QStringLiteral("1")},
                                   120000);
    QCOMPARE(play.exitCode, 0);
    const QJsonObject report = QJsonDocument::fromJson(play.out).object();
    bool ok = false;
    const QList<RdsGroup> sample = readGroups(QStringLiteral(POLYBAND_SAMPLE_LOG), &ok);
    QVERIFY(ok);
    QCOMPARE(report.value("linesSent").toInt(), 2 * int(sample.size()));
    QCOMPARE(report.value("passes").toInt(), 2);
    QCOMPARE(report.value("rejected").toInt(), 0);

    LineClient control;
    QVERIFY(control.connectTo(server.commandPort));
    QByteArray status;
    QVERIFY2(waitForStatus(control, "sent " + QByteArray::number(2 * sample.size()), &status),
             (status + "; player: " + play.out).constData());
    QVERIFY(server.stopAndWait(ProcessControl::StopRequest::Terminate));
    QCOMPARE(server.process.exitCode(), 0);

    const QList<RdsGroup> expected = sample + sample;
    GroupDigest digest;
    for (const RdsGroup &group : expected)
        digest.add(group);
    const QJsonObject json = readJson(stats);
    QCOMPARE(json.value("received").toInt(), int(expected.size()));
    QCOMPARE(json.value("lost").toInt(), 0);
    QCOMPARE(json.value("rejected").toInt(), 0);
    QCOMPARE(json.value("acceptedDigest").toString(), QString::fromLatin1(digest.hex()));
    QCOMPARE(json.value("sentDigest").toString(), QString::fromLatin1(digest.hex()));
    QCOMPARE(json.value("programme").toObject().value("ps").toString(), QStringLiteral("POLYBAND"));
    QCOMPARE(readGroups(log, &ok), expected);
}

void TestServerProcess::playbackCountsRejections_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<int>("rejected");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("every line") << QByteArray("D3C2 0408 E0CD\n1234 5678 9ABC\n0000 0000 0000\n")
                                << 3 << 1;
    QTest::newRow("one of three") << QByteArray(
        "D3C2 0408 E0CD 504F\nD3C2 0408\nD3C2 0409 E0CD 4F4C\n")
                                  << 1 << 0;
}

void TestServerProcess::playbackCountsRejections()
{
    QFETCH(QByteArray, log);
    QFETCH(int, rejected);
    QFETCH(int, exitCode);
    const QString path = scratch.filePath(QStringLiteral("rejected.rds"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(log);
    file.close();
    ServerProcess server;
    QVERIFY2(server.start({QStringLiteral("--quiet")}), server.errors.constData());
    const Finished play = runToEnd({QStringLiteral("--play"), path, QStringLiteral("--data-port"),
                                    QString::number(server.dataPort), QStringLiteral("--loops"),
                                    QStringLiteral("1"), QStringLiteral("--interval"),
                                    QStringLiteral("1")});
    QCOMPARE(play.exitCode, exitCode);
    const QJsonObject report = QJsonDocument::fromJson(play.out).object();
    QCOMPARE(report.value("linesSent").toInt(), 3);
    QCOMPARE(report.value("rejected").toInt(), rejected);
    QCOMPARE(play.err.contains("the server rejected every line sent (3)"), exitCode != 0);
}

QTEST_GUILESS_MAIN(TestServerProcess)
#include "tst_serverprocess.moc"
