// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QtTest>

#include <QRandomGenerator>
#include <QRegularExpression>

#include <memory>

#include "polybandserver.h"
#include "rdsencoder.h"
#include "serversupport.h"

// The server in this process, driven through real loopback sockets.
class TestServerProtocol : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void commandReplies_data();
    void commandReplies();
    void everyCommandInHelpIsServed();
    void overLongCommand();
    void statusReportsCounters();
    void registrationIsPerClient();
    void programmeEventsOnChange();
    void queueAndClockEvents();
    void dataAcceptsAndRejects_data();
    void dataAcceptsAndRejects();
    void queueFullCountsLost();
    void fillReports();
    void fillOnlyWhenChanged_data();
    void fillOnlyWhenChanged();
    void queueSharedBetweenDataClients();
    void everyGroupOnceInOrder();
    void halfClosedClientIsAnswered_data();
    void halfClosedClientIsAnswered();
    void closingClientStillCounts_data();
    void closingClientStillCounts();
    void underrunsOnlyWhileDataClient();
    void garbageAndFloodDoNotStallOthers();
    void pipeliningClientGetsEveryReply_data();
    void pipeliningClientGetsEveryReply();
    void floodsDoNotStarveOthers();
    void silentReaderIsCutOff();
    void slowAndIdleClientsAreCut_data();
    void slowAndIdleClientsAreCut();
    void tooManyClients_data();
    void tooManyClients();
    void connectionsStayOutOfChildProcesses_data();
    void connectionsStayOutOfChildProcesses();

private:
    // Starts the test's server on free ports with the configuration as the
    // test has set it; with fakeClock the transmitter runs on `now`.
    bool startServer(bool fakeClock = false);

    ServerConfig config;
    std::unique_ptr<PolybandServer> server;
    QStringList log; // the server's log lines; outlives it, which logs as it stops
    qint64 now = 0;  // nanoseconds, for a server on the fake clock
};

void TestServerProtocol::init()
{
    config = ServerConfig();
    config.commandPort = 0;
    config.dataPort = 0;
    log.clear();
    now = 0;
}

void TestServerProtocol::cleanup()
{
    server.reset();
}

bool TestServerProtocol::startServer(bool fakeClock)
{
    Transmitter::Clock clock;
    if (fakeClock)
        clock = [this]() { return now; };
    server = std::make_unique<PolybandServer>(config, clock);
    connect(server.get(), &PolybandServer::logMessage, this,
            [this](const QString &line) { log.append(line); });
    if (!server->start()) {
        qWarning("the server did not start: %s", qPrintable(server->errorString()));
        return false;
    }
    return true;
}

void TestServerProtocol::commandReplies_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QList<QByteArray>>("replies");

    using L = QList<QByteArray>;
    QTest::newRow("REG known") << QByteArray("REG PS") << L{"REG ok: PS"};
    QTest::newRow("REG each event") << QByteArray("REG CLOCK") << L{"REG ok: CLOCK"};
    QTest::newRow("REG unknown") << QByteArray("REG FOO") << L{"REG error: unknown event FOO"};
    QTest::newRow("REG lower-case event")
        << QByteArray("REG ps") << L{"REG error: unknown event ps"};
    QTest::newRow("REG without event") << QByteArray("REG") << L{"REG error: missing event name"};
    QTest::newRow("REG with white space") << QByteArray(" \tREG  \t PS  ") << L{"REG ok: PS"};
    QTest::newRow("UNR not registered")
        << QByteArray("UNR RT") << L{"UNR error: not registered RT"};
    QTest::newRow("UNR unknown event")
        << QByteArray("UNR FOO") << L{"UNR error: not registered FOO"};
    QTest::newRow("EVENTS") << QByteArray("EVENTS") << L{"EVENTS PS RT PI QUEUE CLOCK"};
    QTest::newRow("HELP") << QByteArray("HELP")
                          << L{"HELP REG <event>  register for an event (see EVENTS)",
                               "HELP UNR <event>  unregister from an event",
                               "HELP EVENTS       list the events",
                               "HELP STATUS       queue level, counters and programme data",
                               "HELP HELP         this list"};
    QTest::newRow("unknown") << QByteArray("hello world") << L{"ERR unknown command hello"};
    QTest::newRow("lower-case command") << QByteArray("reg PS") << L{"ERR unknown command reg"};
    QTest::newRow("a group on the command port")
        << QByteArray("D3C2 0408 E0CD 504F") << L{"ERR unknown command D3C2"};
    QTest::newRow("UTF-8") << QStringLiteral("Grüß PS").toUtf8()
                           << L{QStringLiteral("ERR unknown command Grüß").toUtf8()};
}

void TestServerProtocol::commandReplies()
{
    QFETCH(QByteArray, command);
    QFETCH(QList<QByteArray>, replies);
    QVERIFY(startServer());
    LineClient client;
    QVERIFY(client.connectTo(server->commandPort()));
    QCOMPARE(client.ask(command, int(replies.size())), replies);
    // Nothing more follows.
    QCOMPARE(client.ask("EVENTS"), QList<QByteArray>{"EVENTS PS RT PI QUEUE CLOCK"});
}

void TestServerProtocol::everyCommandInHelpIsServed()
{
    // What HELP lists is what the command port serves, and what the data
    // port refuses as a command (each answer's own rows are above).
    QVERIFY(startServer());
    LineClient control;
    LineClient data;
    QVERIFY(control.connectTo(server->commandPort()));
    QVERIFY(data.connectTo(server->dataPort()));
    const QList<QByteArray> help = control.ask("HELP", int(PolybandServer::commands().size()));
    QCOMPARE(help.size(), PolybandServer::commands().size());
    QVERIFY(data.waitForPrefix("FILL") >= 0);
    for (const QByteArray &line : help) {
        const QByteArray name = line.split(' ').value(1);
        QVERIFY2(line.startsWith("HELP ") && !name.isEmpty(), line.constData());
        const int from = int(control.lines.size());
        control.send(name);
        control.send("UNR END"); // marks the end of the command's reply
        const int end = control.waitForPrefix("UNR error: not registered END", from);
        QVERIFY2(end > from, name.constData());
        for (int i = from; i < end; ++i)
            QVERIFY2(!control.lines.at(i).startsWith("ERR"), control.lines.at(i).constData());
        const int sent = int(data.lines.size());
        data.send(name + " PS");
        const int at = data.waitForPrefix("ERR rejected", sent);
        QVERIFY(at >= 0);
        QCOMPARE(data.lines.at(at),
                 QByteArray("ERR rejected: a command; commands go to the command port"));
    }
}

void TestServerProtocol::overLongCommand()
{
    QVERIFY(startServer());
    LineClient client;
    QVERIFY(client.connectTo(server->commandPort()));
    client.sendRaw("REG " + QByteArray(5000, 'X') + "\n");
    QCOMPARE(client.ask("REG PS", 2), (QList<QByteArray>{"ERR line too long", "REG ok: PS"}));
    // Empty lines and terminator runs draw no reply at all.
    client.sendRaw(QByteArray("\r\n\0\0\n\n", 6));
    QCOMPARE(client.ask("EVENTS"), QList<QByteArray>{"EVENTS PS RT PI QUEUE CLOCK"});
}

void TestServerProtocol::statusReportsCounters()
{
    config.groupRate = GroupRate{0, 1}; // hold the queue
    config.queueCapacity = 3;
    QVERIFY(startServer());
    LineClient control;
    QVERIFY(control.connectTo(server->commandPort()));
    QCOMPARE(control.ask("STATUS", 4),
             (QList<QByteArray>{"STATUS queue 0/3 received 0 sent 0 lost 0 rejected 0 "
                                "underruns 0 peak 0",
                                "STATUS PI -", "STATUS PS -", "STATUS RT -"}));
    LineClient data;
    QVERIFY(data.connectTo(server->dataPort()));
    for (const char *line : {"0001 0000 0000 0000", "0002 0000 0000 0000", "junk",
                             "0003 0000 0000 0000", "0004 0000 0000 0000"})
        data.send(line);
    QTRY_COMPARE(server->groupQueue().level(), 3);
    QTRY_COMPARE(server->statistics().value("lost").toInt(), 1);
    QCOMPARE(control.ask("STATUS", 4).value(0),
             QByteArray("STATUS queue 3/3 received 4 sent 0 lost 1 rejected 1 underruns 0 peak 3"));
}

void TestServerProtocol::registrationIsPerClient()
{
    config.groupRate = GroupRate{2000, 1};
    QVERIFY(startServer());
    LineClient a;
    LineClient b;
    LineClient data;
    QVERIFY(a.connectTo(server->commandPort()));
    QVERIFY(b.connectTo(server->commandPort()));
    QVERIFY(data.connectTo(server->dataPort()));
    QCOMPARE(a.ask("REG PS"), QList<QByteArray>{"REG ok: PS"});
    QCOMPARE(b.ask("REG RT"), QList<QByteArray>{"REG ok: RT"});
    // b is not registered for PS, so unregistering it fails there only.
    QCOMPARE(b.ask("UNR PS"), QList<QByteArray>{"UNR error: not registered PS"});

    RdsEncoderSettings settings;
    settings.pi = 0xD3C2;
    settings.ps = QStringLiteral("POLYBAND");
    settings.radiotexts = {QStringLiteral("Hallo")};
    for (const RdsGroup &group : RdsEncoder::encode(settings, nullptr))
        data.send(group.toLine());
    QVERIFY(a.waitForPrefix("EVT PS") >= 0);
    QVERIFY(b.waitForPrefix("EVT RT") >= 0);
    QCOMPARE(a.linesWithPrefix("EVT"), QList<QByteArray>{"EVT PS POLYBAND"});
    QCOMPARE(b.linesWithPrefix("EVT"), QList<QByteArray>{"EVT RT Hallo"});

    // After UNR, a changed name reaches nobody; a second UNR fails.
    QCOMPARE(a.ask("UNR PS"), QList<QByteArray>{"UNR ok: PS"});
    QCOMPARE(a.ask("UNR PS"), QList<QByteArray>{"UNR error: not registered PS"});
    settings.ps = QStringLiteral("ANDERS");
    for (const RdsGroup &group : RdsEncoder::psGroups(settings))
        data.send(group.toLine());
    QTRY_COMPARE(server->decoder().ps(), QStringLiteral("ANDERS  "));
    QCOMPARE(a.ask("EVENTS"), QList<QByteArray>{"EVENTS PS RT PI QUEUE CLOCK"});
    QCOMPARE(a.linesWithPrefix("EVT").size(), 1);

    // A registration ends with its connection: a new client starts with none.
    a.socket().disconnectFromHost();
    LineClient c;
    QVERIFY(c.connectTo(server->commandPort()));
    QCOMPARE(c.ask("UNR PS"), QList<QByteArray>{"UNR error: not registered PS"});
}

void TestServerProtocol::programmeEventsOnChange()
{
    config.groupRate = GroupRate{2000, 1};
    QVERIFY(startServer());
    LineClient control;
    LineClient data;
    QVERIFY(control.connectTo(server->commandPort()));
    QVERIFY(data.connectTo(server->dataPort()));
    for (const char *event : {"REG PI", "REG PS", "REG RT"})
        control.ask(event);

    RdsEncoderSettings settings;
    settings.pi = 0xD3C2;
    settings.ps = QStringLiteral("POLYBAND");
    settings.radiotexts = {QStringLiteral("Erster Text"), QStringLiteral("Zweiter Text")};
    const QList<RdsGroup> groups = RdsEncoder::encode(settings, nullptr);
    // Played twice: the second pass changes only the radiotext, twice.
    for (int pass = 0; pass < 2; ++pass) {
        for (const RdsGroup &group : groups)
            data.send(group.toLine());
    }
    QTRY_COMPARE(server->transmitterRef().sentCount(), qint64(2 * groups.size()));
    control.ask("EVENTS");
    QCOMPARE(control.linesWithPrefix("EVT"),
             (QList<QByteArray>{"EVT PI D3C2", "EVT PS POLYBAND", "EVT RT Erster Text",
                                "EVT RT Zweiter Text", "EVT RT Erster Text",
                                "EVT RT Zweiter Text"}));

    data.send("1234 0000 0000 0000");
    QVERIFY(control.waitForPrefix("EVT PI 1234") >= 0);
}

void TestServerProtocol::queueAndClockEvents()
{
    config.eventIntervalMs = 50;
    config.groupRate = GroupRate{0, 1};
    QVERIFY(startServer());
    LineClient control;
    LineClient data;
    QVERIFY(control.connectTo(server->commandPort()));
    QVERIFY(data.connectTo(server->dataPort()));
    control.ask("REG QUEUE");
    data.send("0001 0002 0003 0004");
    data.send("0001 0002 0003 0004");
    QVERIFY(control.waitForPrefix("EVT QUEUE 2") >= 0);
    QVERIFY(control.linesWithPrefix("EVT CLOCK").isEmpty());
    control.ask("REG CLOCK");
    const int at = control.waitForPrefix("EVT CLOCK");
    QVERIFY(at >= 0);
    const QByteArray stamp = control.lines.at(at).mid(10);
    const QDateTime time = QDateTime::fromString(QString::fromLatin1(stamp), Qt::ISODate);
    QVERIFY2(time.isValid(), stamp.constData());
    QCOMPARE(time.timeSpec(), Qt::UTC);
}

void TestServerProtocol::dataAcceptsAndRejects_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("group") << QByteArray("D3C2 0408 E0CD 504F") << true;
    QTest::newRow("lower case, tabs") << QByteArray("d3c2\t0408\te0cd\t504f") << true;
    QTest::newRow("three blocks") << QByteArray("D3C2 0408 E0CD") << false;
    QTest::newRow("command") << QByteArray("REG PS") << false;
    QTest::newRow("number") << QByteArray("70") << false;
    QTest::newRow("blanks") << QByteArray("   ") << false;
    QTest::newRow("binary") << QByteArray("\x80\x81\xfe\xff", 4) << false;
    QTest::newRow("over-long") << QByteArray(2000, 'A') << false;
}

void TestServerProtocol::dataAcceptsAndRejects()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, accepted);
    config.groupRate = GroupRate{0, 1};
    config.fillIntervalMs = 60000; // keep FILL lines out of the way
    QVERIFY(startServer());
    LineClient data;
    QVERIFY(data.connectTo(server->dataPort()));
    QVERIFY(data.waitForPrefix("FILL 0") == 0); // the report on connecting
    data.send(line);
    data.send("0000 0000 0000 0000");
    QTRY_COMPARE(server->groupQueue().level(), accepted ? 2 : 1);
    const QJsonObject stats = server->statistics();
    QCOMPARE(stats.value("received").toInt(), accepted ? 2 : 1);
    QCOMPARE(stats.value("rejected").toInt(), accepted ? 0 : 1);
    if (accepted) {
        QTest::qWait(50);
        QCOMPARE(data.lines.size(), 1);
    } else {
        // The rejection must not read as a fill level on the console.
        const int at = data.waitForPrefix("ERR rejected:", 1);
        QVERIFY(at >= 0);
        QVERIFY(!secondWordIsNumber(data.lines.at(at)));
    }
}

void TestServerProtocol::queueFullCountsLost()
{
    config.groupRate = GroupRate{0, 1};
    config.queueCapacity = 4;
    config.fillIntervalMs = 60000;
    QVERIFY(startServer());
    LineClient data;
    QVERIFY(data.connectTo(server->dataPort()));
    for (int i = 0; i < 7; ++i)
        data.send(RdsGroup{quint16(i), 0, 0, 0}.toLine());
    QTRY_COMPARE(server->statistics().value("lost").toInt(), 3);
    const QJsonObject stats = server->statistics();
    QCOMPARE(stats.value("received").toInt(), 7);
    QCOMPARE(stats.value("accepted").toInt(), 4);
    QCOMPARE(stats.value("peakQueueLevel").toInt(), 4);
    // Each loss is answered with the level as second word: a console
    // reading it holds back.
    QTRY_COMPARE(data.linesWithPrefix("FULL").size(), 3);
    QCOMPARE(data.linesWithPrefix("FULL").first(), QByteArray("FULL 4 group lost"));
    const QJsonObject record = stats.value("connections").toArray().first().toObject();
    QCOMPARE(record.value("lost").toInt(), 3);
    QCOMPARE(record.value("accepted").toInt(), 4);
}

void TestServerProtocol::fillReports()
{
    config.groupRate = GroupRate{0, 1};
    config.fillIntervalMs = 20;
    QVERIFY(startServer());
    LineClient control;
    LineClient data;
    LineClient other;
    QVERIFY(control.connectTo(server->commandPort()));
    QVERIFY(data.connectTo(server->dataPort()));
    QVERIFY(other.connectTo(server->dataPort()));
    QVERIFY(data.waitForPrefix("FILL 0") >= 0);
    for (int i = 0; i < 5; ++i)
        data.send("0000 0000 0000 0000");
    // Every data client hears the level of its own groups waiting, the
    // second word a number.
    QVERIFY(data.waitFor([](const QByteArray &l) { return l == "FILL 5"; }) >= 0);
    const int before = int(other.lines.size());
    QVERIFY(other.waitFor([](const QByteArray &l) { return l == "FILL 0"; }, before) >= 0);
    for (const QByteArray &line : other.lines)
        QVERIFY(line.startsWith("FILL ") && secondWordIsNumber(line));
    // ... and the command port does not.
    control.ask("EVENTS");
    QVERIFY(control.linesWithPrefix("FILL").isEmpty());
}

void TestServerProtocol::fillOnlyWhenChanged_data()
{
    QTest::addColumn<int>("repeatMs");
    QTest::newRow("an unchanged level is not repeated within a minute") << 60000;
    QTest::newRow("an unchanged level is repeated") << 50;
}

void TestServerProtocol::fillOnlyWhenChanged()
{
    // A data client hears the level when it changed, and an unchanged one
    // again after the repeat time only. The queue events, as often as the
    // levels are looked at, show that time passed.
    QFETCH(int, repeatMs);
    config.groupRate = GroupRate{0, 1};
    config.fillIntervalMs = 20;
    config.eventIntervalMs = 20;
    config.fillRepeatMs = repeatMs;
    QVERIFY(startServer());
    LineClient control;
    LineClient data;
    QVERIFY(control.connectTo(server->commandPort()));
    QCOMPARE(control.ask("REG QUEUE"), QList<QByteArray>{"REG ok: QUEUE"});
    QVERIFY(data.connectTo(server->dataPort()));
    const auto fills = [&data]() { return data.linesWithPrefix("FILL"); };
    const auto waitForEvents = [&control](int count) {
        const qsizetype from = control.lines.size();
        QTRY_VERIFY(control.lines.size() >= from + count);
    };
    QTRY_COMPARE(fills().value(0), QByteArray("FILL 0"));
    if (repeatMs < 1000) {
        QTRY_VERIFY(fills().size() >= 3);
        QCOMPARE(fills(), QList<QByteArray>(fills().size(), "FILL 0"));
        return;
    }
    waitForEvents(10);
    QCOMPARE(fills(), QList<QByteArray>{"FILL 0"});
    data.send("0001 0002 0003 0004");
    QTRY_COMPARE(fills().size(), 2);
    QCOMPARE(fills().last(), QByteArray("FILL 1"));
    waitForEvents(10);
    QCOMPARE(fills().size(), 2);
}

void TestServerProtocol::queueSharedBetweenDataClients()
{
    // A client that sends as fast as it can against a console that plays
    // at its pace: the flood keeps no more than its share of the queue,
    // and the console, told its own level, goes on sending.
    config.groupRate = GroupRate{10, 1};
    config.fillIntervalMs = 60000; // FILL lines on request only
    QVERIFY(startServer(true));
    auto groups = [](int count, quint16 pi) {
        QByteArray lines;
        for (int i = 0; i < count; ++i)
            lines += RdsGroup{pi, quint16(i), 0, 0}.toLine() + "\n";
        return lines;
    };
    auto acceptedFrom = [this](int index) {
        return server->statistics()
            .value("connections")
            .toArray()
            .at(index)
            .toObject()
            .value("accepted")
            .toInt();
    };
    LineClient flood;
    QVERIFY(flood.connectTo(server->dataPort()));
    flood.sendRaw(groups(300, 1));
    QTRY_COMPARE(server->statistics().value("received").toInt(), 300);
    QCOMPARE(server->groupQueue().level(), 256); // alone, the whole queue

    LineClient console;
    QVERIFY(console.connectTo(server->dataPort()));
    QVERIFY(console.waitForPrefix("FILL 0") >= 0);
    console.send(RdsGroup{2, 0, 0, 0}.toLine());
    QVERIFY(console.waitForPrefix("FULL 0 group lost") >= 0);

    now += 13000000000; // 130 groups on the air: 126 of the flood's wait
    flood.sendRaw(groups(300, 1));
    QTRY_COMPARE(server->statistics().value("received").toInt(), 601);
    QCOMPARE(acceptedFrom(0), 256 + 2);
    console.sendRaw(groups(64, 2));
    QTRY_COMPARE(acceptedFrom(1), 64);
    QCOMPARE(server->groupQueue().level(), 128 + 64);
    QCOMPARE(console.linesWithPrefix("FULL").size(), 1);
}

void TestServerProtocol::everyGroupOnceInOrder()
{
    const QString logPath = QDir(QDir::tempPath())
                                .filePath(QStringLiteral("polyband-received-%1.rds")
                                              .arg(QCoreApplication::applicationPid()));
    config.groupRate = GroupRate{5000, 1};
    config.queueCapacity = 100000;
    config.receivedLogPath = logPath;
    QVERIFY(startServer());
    LineClient data;
    QVERIFY(data.connectTo(server->dataPort()));

    // 3000 groups, cut at random places and framed with every terminator.
    QList<RdsGroup> groups;
    QByteArray stream;
    GroupDigest digest;
    auto *random = QRandomGenerator::global();
    const QList<QByteArray> terminators = {
        "\r\n", "\n", "\r", QByteArray(1, '\0'), "\r\n\r\n", QByteArray("\n\0\r", 3)};
    for (int i = 0; i < 3000; ++i) {
        const RdsGroup group{quint16(i), quint16(random->bounded(65536)),
                             quint16(random->bounded(65536)), quint16(random->bounded(65536))};
        groups.append(group);
        digest.add(group);
        stream += group.toLine();
        stream += terminators.at(random->bounded(int(terminators.size())));
    }
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype n = qMin<qsizetype>(random->bounded(1, 200), stream.size() - at);
        data.sendRaw(stream.mid(at, n));
        at += n;
        if (random->bounded(10) == 0)
            QTest::qWait(1);
    }
    QTRY_COMPARE(server->statistics().value("received").toInt(), 3000);
    QTRY_COMPARE(server->transmitterRef().sentCount(), qint64(3000));
    server->stop();

    const QJsonObject stats = server->statistics();
    QCOMPARE(stats.value("lost").toInt(), 0);
    QCOMPARE(stats.value("rejected").toInt(), 0);
    QCOMPARE(stats.value("acceptedDigest").toString(), QString::fromLatin1(digest.hex()));
    QCOMPARE(stats.value("sentDigest").toString(), QString::fromLatin1(digest.hex()));
    bool ok = false;
    QCOMPARE(readGroups(logPath, &ok), groups);
    QVERIFY(ok);
    QFile::remove(logPath);
}

void TestServerProtocol::halfClosedClientIsAnswered_data()
{
    QTest::addColumn<bool>("dataPort");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("times");
    QTest::addColumn<QList<QByteArray>>("replies"); // their beginnings, for one time
    QTest::addColumn<int>("rejected");

    using L = QList<QByteArray>;
    // printf 'STATUS\r\nEVENTS\r\n' | ncat 127.0.0.1 1248
    QTest::newRow("two commands") << false << QByteArray("STATUS\r\nEVENTS\r\n") << 1
                                  << L{"STATUS queue ", "STATUS PI ", "STATUS PS ", "STATUS RT ",
                                       "EVENTS PS RT"}
                                  << 0;
    QTest::newRow("a last line without its end")
        << false << QByteArray("EVENTS") << 1 << L{"EVENTS PS RT"} << 0;
    QTest::newRow("far more than a turn")
        << false << QByteArray("EVENTS\r\n") << 10000 << L{"EVENTS PS RT"} << 0;
    QTest::newRow("data port, a line that is no group")
        << true << QByteArray("D3C2 0408\r\n") << 1
        << L{"FILL 0", "ERR rejected: fewer than four blocks"} << 1;
}

void TestServerProtocol::halfClosedClientIsAnswered()
{
    // A client that ends its output after its lines (a script piping them
    // in) is answered every one of them; then the server closes.
    QFETCH(bool, dataPort);
    QFETCH(QByteArray, input);
    QFETCH(int, times);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(int, rejected);
    config.groupRate = GroupRate{0, 1};
    QVERIFY(startServer());
    LineClient client;
    QVERIFY(client.connectTo(dataPort ? server->dataPort() : server->commandPort()));
    client.sendRaw(input.repeated(times));
    QVERIFY(client.endOutput());
    QTRY_COMPARE(client.socket().state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(client.lines.size(), replies.size() * times);
    for (qsizetype i = 0; i < client.lines.size(); ++i)
        QVERIFY2(client.lines.at(i).startsWith(replies.at(i % replies.size())),
                 client.lines.at(i).constData());
    // The client may see the end of its replies before the server has seen
    // the connection's end on its side.
    const auto record = [this]() {
        return server->statistics().value("connections").toArray().first().toObject();
    };
    QTRY_COMPARE(record().value("open").toBool(), false);
    QCOMPARE(record().value("linesOut").toInt(), replies.size() * times);
    QCOMPARE(record().value("repliesDropped").toInt(), 0);
    QCOMPARE(server->statistics().value("rejected").toInt(), rejected);
}

void TestServerProtocol::closingClientStillCounts_data()
{
    QTest::addColumn<bool>("beforeAccepted");
    QTest::newRow("served while it sends") << false;
    // The server's first line (FILL) then reaches a socket the client has
    // closed, and the client's system answers with a reset, throwing away
    // what it still held of the burst: the server must have read it first.
    QTest::newRow("gone before the server took it") << true;
}

void TestServerProtocol::closingClientStillCounts()
{
    QFETCH(bool, beforeAccepted);
    config.groupRate = GroupRate{0, 1};
    config.queueCapacity = 50000;
    QVERIFY(startServer());
    QByteArray burst;
    for (int i = 0; i < 40000; ++i)
        burst += RdsGroup{quint16(i), 1, 2, 3}.toLine() + "\n";
    const qsizetype lineSize = burst.size() / 40000;
    qint64 sent = burst.size();
    {
        // Far more than the server reads in one turn, closed at once.
        QTcpSocket data;
        if (beforeAccepted) {
            // No event loop runs from here to the close: the server has
            // neither accepted nor read anything when the client is gone.
            data.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4 << 20);
            data.connectToHost(QHostAddress::LocalHost, server->dataPort());
            QVERIFY(data.waitForConnected(WaitTimeoutMs));
            data.write(burst);
            while (data.bytesToWrite() > 0 && data.waitForBytesWritten(500)) {
            }
            sent = burst.size() - data.bytesToWrite();
            QCOMPARE(server->clientCount(ClientConnection::Data), 0);
            data.abort(); // what the system took goes on; the rest is dropped
        } else {
            data.connectToHost(QHostAddress::LocalHost, server->dataPort());
            QTRY_COMPARE(data.state(), QAbstractSocket::ConnectedState);
            data.write(burst);
            data.disconnectFromHost();
            QVERIFY(data.state() == QAbstractSocket::UnconnectedState
                    || data.waitForDisconnected(WaitTimeoutMs));
        }
    }
    const auto dataClients = [this]() {
        return server->statistics().value("clients").toObject().value("dataTotal").toInt();
    };
    QTRY_COMPARE(dataClients(), 1);
    QTRY_COMPARE(server->clientCount(ClientConnection::Data), 0);
    // A line cut short by the close is rejected, not lost.
    QCOMPARE(server->statistics().value("received").toInt(), int(sent / lineSize));
    QCOMPARE(server->statistics().value("rejected").toInt(), sent % lineSize == 0 ? 0 : 1);
    QCOMPARE(server->groupQueue().level(), int(sent / lineSize));
}

void TestServerProtocol::underrunsOnlyWhileDataClient()
{
    config.groupRate = GroupRate{10, 1};
    QVERIFY(startServer(true));
    Transmitter &transmitter = server->transmitterRef();

    now += 2000000000;
    transmitter.runDueSlots();
    QCOMPARE(transmitter.slotCount(), qint64(20));
    QCOMPARE(transmitter.underrunCount(), qint64(0));

    LineClient data;
    QVERIFY(data.connectTo(server->dataPort()));
    QTRY_COMPARE(server->clientCount(ClientConnection::Data), 1);
    data.send("0001 0002 0003 0004");
    QTRY_COMPARE(server->groupQueue().level(), 1);
    now += 1000000000; // ten slots: one group, nine underruns
    transmitter.runDueSlots();
    QCOMPARE(transmitter.sentCount(), qint64(1));
    QCOMPARE(transmitter.underrunCount(), qint64(9));

    data.socket().disconnectFromHost();
    QTRY_COMPARE(server->clientCount(ClientConnection::Data), 0);
    now += 1000000000;
    transmitter.runDueSlots();
    QCOMPARE(transmitter.slotCount(), qint64(40));
    QCOMPARE(server->statistics().value("underruns").toInt(), 9);
}

void TestServerProtocol::garbageAndFloodDoNotStallOthers()
{
    config.groupRate = GroupRate{0, 1};
    // One round of turns a pass of the event loop: what the others are
    // served meanwhile is then counted in rounds, whatever the machine's
    // speed.
    config.passBudgetUs = 0;
    QVERIFY(startServer());

    LineClient garbage;
    LineClient flood;
    LineClient endless;
    LineClient control;
    QVERIFY(garbage.connectTo(server->dataPort()));
    QVERIFY(flood.connectTo(server->dataPort()));
    QVERIFY(endless.connectTo(server->commandPort()));
    QVERIFY(control.connectTo(server->commandPort()));

    QByteArray noise(1 << 20, '\0');
    auto *random = QRandomGenerator::global();
    random->fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    garbage.sendRaw(noise);
    QByteArray groups;
    for (int i = 0; i < 20000; ++i)
        groups += "D3C2 0408 E0CD 504F\n";
    flood.sendRaw(groups);
    endless.sendRaw(QByteArray(4 << 20, 'R')); // a line that never ends

    // The operator's client is answered while all that is still arriving:
    // the flood takes hundreds of rounds (32 lines a turn), the answer a few.
    int receivedWhenAnswered = -1;
    connect(&control.socket(), &QTcpSocket::readyRead, &control, [&]() {
        if (receivedWhenAnswered < 0 && !control.lines.isEmpty())
            receivedWhenAnswered = server->statistics().value("received").toInt();
    });
    QCOMPARE(control.ask("EVENTS"), QList<QByteArray>{"EVENTS PS RT PI QUEUE CLOCK"});
    QVERIFY2(receivedWhenAnswered >= 0 && receivedWhenAnswered < 20000,
             qPrintable(QString::number(receivedWhenAnswered)));
    QTRY_VERIFY(server->statistics().value("rejected").toInt() > 0);
    QTRY_COMPARE(server->statistics().value("received").toInt(), 20000);
    // Two data clients: the flood has half the queue.
    QCOMPARE(server->statistics().value("lost").toInt(), 20000 - 256 / 2);

    // Vanishing clients leave the server running.
    garbage.socket().abort();
    flood.socket().abort();
    endless.socket().abort();
    QTRY_COMPARE(server->clientCount(ClientConnection::Data), 0);
    QCOMPARE(control.ask("UNR PS"), QList<QByteArray>{"UNR error: not registered PS"});
}

void TestServerProtocol::pipeliningClientGetsEveryReply_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("commands");
    QTest::addColumn<int>("linesEach");
    QTest::addColumn<qint64>("outputLimit");

    QTest::newRow("EVENTS, default limit")
        << QByteArray("EVENTS") << 20000 << 1 << ServerConfig().maxReplyBacklog;
    QTest::newRow("STATUS, tight limit") << QByteArray("STATUS") << 5000 << 4 << qint64(4096);
    QTest::newRow("HELP, one reply over the limit")
        << QByteArray("HELP") << 2000 << 5 << qint64(64);
}

void TestServerProtocol::pipeliningClientGetsEveryReply()
{
    // Every command sent at once; the client reads as fast as it can.
    // Its replies must all come, in order, however far they run ahead.
    QFETCH(QByteArray, command);
    QFETCH(int, commands);
    QFETCH(int, linesEach);
    QFETCH(qint64, outputLimit);
    config.maxReplyBacklog = outputLimit;
    QVERIFY(startServer());
    LineClient client;
    QVERIFY(client.connectTo(server->commandPort()));
    QByteArray burst;
    for (int i = 0; i < commands; ++i)
        burst += command + "\r\n";
    burst += "UNR END\r\n";
    client.sendRaw(burst);
    QVERIFY(client.waitForPrefix("UNR error: not registered END", 0, 60000) >= 0);
    QCOMPARE(client.lines.size(), qsizetype(commands) * linesEach + 1);
    for (qsizetype i = 0; i + 1 < client.lines.size(); ++i)
        QVERIFY2(client.lines.at(i).startsWith(command + ' '), client.lines.at(i).constData());
    const QJsonObject record =
        server->statistics().value("connections").toArray().first().toObject();
    QCOMPARE(record.value("repliesDropped").toInt(), 0);
    QCOMPARE(record.value("linesOut").toInt(), commands * linesEach + 1);
}

void TestServerProtocol::floodsDoNotStarveOthers()
{
    // Clients that pipeline STATUS without end are served a few lines a
    // turn: a command from another client is answered within about a
    // round, not after everything the floods have sent. One round a pass
    // of the event loop, so that rounds, not the machine's speed, decide
    // how much the floods are served meanwhile.
    config.passBudgetUs = 0;
    QVERIFY(startServer());
    QList<LineClient *> floods;
    QByteArray burst;
    // Far more than the server takes from a socket at once.
    for (int i = 0; i < 100000; ++i)
        burst += "STATUS\r\n";
    for (int i = 0; i < 4; ++i) {
        auto *flood = new LineClient(this);
        floods.append(flood);
        QVERIFY(flood->connectTo(server->commandPort()));
        flood->sendRaw(burst);
    }
    for (LineClient *flood : std::as_const(floods))
        QVERIFY(flood->waitForPrefix("STATUS") >= 0);
    auto served = [this]() {
        qint64 lines = 0;
        const QJsonArray connections = server->statistics().value("connections").toArray();
        for (const auto &record : connections)
            lines += record.toObject().value("linesIn").toInteger();
        return lines;
    };
    LineClient control;
    QVERIFY(control.connectTo(server->commandPort()));
    // From the command's sending to its answer's arrival.
    qint64 atAnswer = -1;
    connect(&control.socket(), &QTcpSocket::readyRead, &control, [&]() {
        if (atAnswer < 0 && !control.lines.isEmpty())
            atAnswer = served();
    });
    const qint64 before = served();
    QCOMPARE(control.ask("EVENTS"), QList<QByteArray>{"EVENTS PS RT PI QUEUE CLOCK"});
    const qint64 meanwhile = atAnswer - before;
    // A few passes of the event loop, a round of the four floods' turns (32
    // lines each) in each, until the new client's line has been read and
    // answered (under Wine its notification can wait more passes); before
    // the turns it was over 130 000 lines.
    QVERIFY2(atAnswer >= 0 && meanwhile < 10000,
             qPrintable(QStringLiteral("%1 flood lines served first").arg(meanwhile)));
    for (LineClient *flood : std::as_const(floods))
        flood->socket().abort();
    qDeleteAll(floods);
}

void TestServerProtocol::silentReaderIsCutOff()
{
    // A client that sends groups into a full queue but never reads the
    // loss replies: the server stops reading it once the replies reach
    // the bound, and when they stay unread it is cut off, with a reason.
    config.groupRate = GroupRate{0, 1};
    config.queueCapacity = 1;
    config.maxReplyBacklog = 4096;
    config.writeStallMs = 300;
    QVERIFY(startServer());
    LineClient data;
    QVERIFY(data.connectTo(server->dataPort()));
    data.socket().setReadBufferSize(1); // reads (almost) nothing
    disconnect(&data.socket(), nullptr, &data, nullptr);
    // Far more replies than the kernel's socket buffers take.
    QByteArray groups;
    for (int i = 0; i < 400000; ++i)
        groups += "0001 0002 0003 0004\n";
    data.sendRaw(groups);
    QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(ClientConnection::Data), 0, 60000);
    QVERIFY2(log.filter(QStringLiteral("disconnected: closing: replies not read")).size() == 1,
             qPrintable(log.join(u'\n')));
    // Its input was held back, not taken and answered into the void.
    const QJsonObject stats = server->statistics();
    QVERIFY(stats.value("received").toInt() < 400000);
    const QJsonObject record = stats.value("connections").toArray().first().toObject();
    QVERIFY(record.value("repliesDropped").toInt() > 0);
    LineClient control;
    QVERIFY(control.connectTo(server->commandPort()));
    QCOMPARE(control.ask("EVENTS"), QList<QByteArray>{"EVENTS PS RT PI QUEUE CLOCK"});

    // When it reads again, it gets what the system held, in whole lines,
    // then the reason, then the end of the stream: a close, not a reset.
    QByteArray all;
    connect(&data.socket(), &QTcpSocket::readyRead, this,
            [&]() { all += data.socket().readAll(); });
    data.socket().setReadBufferSize(0);
    all += data.socket().readAll();
    QTRY_COMPARE(data.socket().state(), QAbstractSocket::UnconnectedState);
    all += data.socket().readAll();
    QVERIFY2(all.endsWith("\r\nERR closing: replies not read for 0.3 s\r\n"),
             all.right(200).constData());
    static const QRegularExpression report(QStringLiteral("^(FILL \\d+|FULL \\d+ group lost)$"));
    const QList<QByteArray> lines = all.split('\n');
    for (qsizetype i = 0; i + 2 < lines.size(); ++i)
        QVERIFY2(report.match(QString::fromLatin1(lines.at(i).chopped(1))).hasMatch(),
                 lines.at(i).constData());
}

void TestServerProtocol::slowAndIdleClientsAreCut_data()
{
    QTest::addColumn<int>("lineTimeoutMs");
    QTest::addColumn<int>("idleTimeoutMs");
    QTest::addColumn<QByteArray>("start");  // sent on connecting
    QTest::addColumn<int>("dribbleMs");     // then one byte this often (0: none)
    QTest::addColumn<QByteArray>("reason"); // empty: not cut

    QTest::newRow("unfinished line") << 300 << 0 << QByteArray("STAT") << 0
                                     << QByteArray("ERR closing: line not ended within 0.3 s");
    QTest::newRow("a byte now and then") << 400 << 0 << QByteArray("S") << 50
                                         << QByteArray("ERR closing: line not ended within 0.4 s");
    QTest::newRow("silent") << 300 << 300 << QByteArray() << 0
                            << QByteArray("ERR closing: nothing received for 0.3 s");
    QTest::newRow("lines ended, then idle")
        << 300 << 0 << QByteArray("EVENTS\r\n") << 0 << QByteArray();
}

void TestServerProtocol::slowAndIdleClientsAreCut()
{
    QFETCH(int, lineTimeoutMs);
    QFETCH(int, idleTimeoutMs);
    QFETCH(QByteArray, start);
    QFETCH(int, dribbleMs);
    QFETCH(QByteArray, reason);
    config.lineTimeoutMs = lineTimeoutMs;
    config.idleTimeoutMs = idleTimeoutMs;
    QVERIFY(startServer());
    LineClient client;
    QVERIFY(client.connectTo(server->commandPort()));
    client.sendRaw(start);
    QTimer dribble;
    connect(&dribble, &QTimer::timeout, &client, [&client]() { client.sendRaw("T"); });
    if (dribbleMs > 0)
        dribble.start(dribbleMs);
    // A client past every limit shows that the quiet one was not cut.
    LineClient witness;
    QVERIFY(witness.connectTo(server->commandPort()));
    witness.sendRaw("EVE");
    if (reason.isEmpty()) {
        QTRY_COMPARE(server->clientCount(ClientConnection::Command), 1);
        QCOMPARE(client.ask("EVENTS"), QList<QByteArray>{"EVENTS PS RT PI QUEUE CLOCK"});
        return;
    }
    QVERIFY(client.waitFor([&](const QByteArray &l) { return l == reason; }) >= 0);
    QTRY_COMPARE(client.socket().state(), QAbstractSocket::UnconnectedState);
    QVERIFY(client.linesWithPrefix("EVENTS").isEmpty());
}

void TestServerProtocol::tooManyClients_data()
{
    QTest::addColumn<int>("perPort");
    QTest::addColumn<int>("perAddress");
    QTest::addColumn<QByteArray>("refusal");

    QTest::newRow("per port") << 2 << 0 << QByteArray("ERR busy: too many clients");
    QTest::newRow("per address") << 64 << 2
                                 << QByteArray("ERR busy: too many clients from 127.0.0.1");
}

void TestServerProtocol::tooManyClients()
{
    QFETCH(int, perPort);
    QFETCH(int, perAddress);
    QFETCH(QByteArray, refusal);
    config.maxClientsPerPort = perPort;
    config.maxClientsPerAddress = perAddress;
    QVERIFY(startServer());
    LineClient a;
    LineClient b;
    LineClient c;
    QVERIFY(a.connectTo(server->dataPort()));
    QVERIFY(b.connectTo(server->dataPort()));
    QTRY_COMPARE(server->clientCount(ClientConnection::Data), 2);
    // The server closes at once, so the connection may be over before the
    // client looks: only the reply counts.
    c.socket().connectToHost(QHostAddress::LocalHost, server->dataPort());
    const int at = c.waitForPrefix("ERR busy:");
    QVERIFY(at >= 0);
    QCOMPARE(c.lines.at(at), refusal);
    QVERIFY(!secondWordIsNumber(c.lines.at(at)));
    QTRY_COMPARE(c.socket().state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(server->statistics().value("clients").toObject().value("refused").toInt(), 1);
    // The command port has its own allowance.
    LineClient control;
    QVERIFY(control.connectTo(server->commandPort()));
    QCOMPARE(control.ask("EVENTS"), QList<QByteArray>{"EVENTS PS RT PI QUEUE CLOCK"});
    // A place given up is free again.
    a.socket().disconnectFromHost();
    QTRY_COMPARE(server->clientCount(ClientConnection::Data), 1);
    LineClient d;
    QVERIFY(d.connectTo(server->dataPort()));
    QVERIFY(d.waitForPrefix("FILL") >= 0);
}

void TestServerProtocol::connectionsStayOutOfChildProcesses_data()
{
    QTest::addColumn<bool>("dataPort");
    QTest::newRow("command port") << false;
    QTest::newRow("data port") << true;
}

// A process started while a client is connected does not get the
// connection: when the server closes it, the client sees it closed, while
// the other process still runs. A descriptor (a handle on Windows) handed
// on would keep the connection open until that process ends.
void TestServerProtocol::connectionsStayOutOfChildProcesses()
{
    QFETCH(bool, dataPort);
    const ClientConnection::Kind kind = dataPort ? ClientConnection::Data
                                                 : ClientConnection::Command;
    QVERIFY(startServer());
    LineClient client;
    QVERIFY(client.connectTo(dataPort ? server->dataPort() : server->commandPort()));
    QTRY_COMPARE(server->clientCount(kind), 1);

    RunningServer other;
    QVERIFY2(other.start({}), other.errors.constData());
    // Closed as it is closed when the server stops: no goodbye, no
    // shutdown of its own before the descriptor goes.
    server->stop();
    QTRY_COMPARE(client.socket().state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(other.process.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestServerProtocol)
#include "tst_serverprotocol.moc"
