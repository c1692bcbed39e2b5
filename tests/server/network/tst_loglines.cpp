// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QtTest>

#include <QBuffer>

#include "logline.h"
#include "polybandserver.h"
#include "serversupport.h"

// The forms in which RDS logs come to the data port: which lines are
// groups, which carry only some blocks, which are headers, comments or a
// title, and which are refused; and what the server answers to each.
class TestLogLines : public QObject
{
    Q_OBJECT
private slots:
    void parseGroup_data();
    void parseGroup();
    void classify_data();
    void classify();
    void receiverLogThroughTheDataPort();
    void titleOnlyAtTheTop();
    void partialGroupsKeepTheirPlace();
    void nameShownWhole();
    void readsLinesWithinTheCap_data();
    void readsLinesWithinTheCap();
    void readsTheGroupsOfALog_data();
    void readsTheGroupsOfALog();
    void readingALogKeepsOnlyItsGroups();
    void modulateSkipsOverLongLine();
};

Q_DECLARE_METATYPE(LogLine::Kind)

void TestLogLines::parseGroup_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("canonical");

    QTest::newRow("canonical") << QByteArray("D3C2 0408 E0CD 504F") << true
                               << QByteArray("D3C2 0408 E0CD 504F");
    QTest::newRow("lower case") << QByteArray("d3c2 0408 e0cd 504f") << true
                                << QByteArray("D3C2 0408 E0CD 504F");
    QTest::newRow("tabs and padding")
        << QByteArray(" \tD3C2\t\t0408  E0CD 504F \t") << true << QByteArray("D3C2 0408 E0CD 504F");
    QTest::newRow("extremes") << QByteArray("0000 FFFF 0000 ffff") << true
                              << QByteArray("0000 FFFF 0000 FFFF");
    QTest::newRow("three blocks") << QByteArray("D3C2 0408 E0CD") << false << QByteArray();
    QTest::newRow("five digits") << QByteArray("D3C2 04080 E0CD 504F") << false << QByteArray();
    QTest::newRow("not hex") << QByteArray("D3C2 04G8 E0CD 504F") << false << QByteArray();
    QTest::newRow("prefix 0x") << QByteArray("0xD3 0408 E0CD 504F") << false << QByteArray();
    QTest::newRow("comma separated") << QByteArray("D3C2,0408,E0CD,504F") << false << QByteArray();
    QTest::newRow("empty") << QByteArray() << false << QByteArray();
    QTest::newRow("blanks") << QByteArray("   \t ") << false << QByteArray();
    QTest::newRow("binary") << QByteArray("\x01\xff\xfe\x80 \x7f", 6) << false << QByteArray();
    QTest::newRow("utf-8") << QByteArray("D3C2 0408 E0CD 50\xc3\xa4") << false << QByteArray();
}

void TestLogLines::parseGroup()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, valid);
    QFETCH(QByteArray, canonical);
    const std::optional<RdsGroup> group = LogLine::parseGroup(line);
    QCOMPARE(group.has_value(), valid);
    if (valid) {
        QCOMPARE(group->toLine(), canonical);
        QCOMPARE(LogLine::parseGroup(group->toLine()), group);
    }
}

void TestLogLines::classify_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<LogLine::Kind>("kind");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<QByteArray>("group"); // canonical blocks, missing ones 0000
    QTest::addColumn<QByteArray>("reason");

    const auto group = [](const char *name, const char *line, const char *canonical) {
        QTest::newRow(name) << QByteArray(line) << LogLine::Group << 15 << QByteArray(canonical)
                            << QByteArray();
    };
    group("bare", "D3C2 0408 E0CD 504F", "D3C2 0408 E0CD 504F");
    group("date and time", "D3C2 0408 E0CD 504F @2026/01/02 12:00:00.03", "D3C2 0408 E0CD 504F");
    group("short time", "D3C2 0558 5E2D 2020 @0633", "D3C2 0558 5E2D 2020");
    group("words after", "d3c2 0408 e0cd 504f  PS seg 0, level 42", "D3C2 0408 E0CD 504F");
    group("a fifth block is a trailing word", "D3C2 0408 E0CD 504F 0000", "D3C2 0408 E0CD 504F");
    group("lower case", "d3c2 0408 e0cd 504f", "D3C2 0408 E0CD 504F");
    group("mixed case", "d3C2 0a0B E0cD 504f", "D3C2 0A0B E0CD 504F");
    group("runs of blanks and tabs", " \tD3C2\t\t0408   E0CD \t504F\t", "D3C2 0408 E0CD 504F");

    const auto partial = [](const char *name, const char *line, int blocks, const char *canonical) {
        QTest::newRow(name) << QByteArray(line) << LogLine::Partial << blocks
                            << QByteArray(canonical) << QByteArray();
    };
    partial("block A missing", "---- 0408 E0CD 504F", 14, "0000 0408 E0CD 504F");
    partial("block B missing", "D3C2 ---- E0CD 504F @0633", 13, "D3C2 0000 E0CD 504F");
    partial("blocks C and D missing", "d3c2 0408 ---- ----", 3, "D3C2 0408 0000 0000");
    partial("nothing corrected", "---- ---- ---- ---- @12:00:01", 0, "0000 0000 0000 0000");

    const auto note = [](const char *name, const char *line) {
        QTest::newRow(name) << QByteArray(line) << LogLine::Note << 0 << QByteArray()
                            << QByteArray();
    };
    note("metadata", "<recorder=polyband-test version=2>");
    note("percent comment", "% tuned to 98.5 MHz, 2026/01/02");
    note("hash comment", "# written by hand");
    note("RDS2 stream 1", "#S1 1234 5678 9ABC DEF0");
    note("RDS2 stream 2", "#S2 ---- 5678 9ABC DEF0");
    note("RDS2 stream 3", "  #S3 0000");

    const auto text = [](const char *name, const char *line) {
        QTest::newRow(name) << QByteArray(line) << LogLine::Text << 0 << QByteArray()
                            << QByteArray();
    };
    text("title", "RDS log of Radio Polyband, 98.5 MHz");
    text("title, not ASCII", "Übertragung vom 2. Januar");
    text("one word", "Stationlog");

    const auto refused = [](const char *name, const char *line, const char *reason) {
        QTest::newRow(name) << QByteArray(line) << LogLine::Malformed << 0 << QByteArray()
                            << QByteArray(reason);
    };
    refused("missing leading zero", "D3C2 0408 E0CD F92", "fewer than four");
    refused("missing leading zero, first block", "F92 0408 E0CD 504F", "fewer than four");
    refused("blocks run together", "D3C20408 E0CD 504F 1234", "more than four");
    refused("last blocks run together", "D3C2 0408 E0CD504F", "more than four");
    refused("block split in two", "D3 C2 0408 E0CD 504F", "fewer than four");
    refused("last block split in two", "D3C2 0408 E0CD 504 F", "fewer than four");
    refused("three blocks", "D3C2 0408 E0CD", "fewer than four blocks");
    refused("three blocks and a time", "D3C2 0408 E0CD @0633", "not a hexadecimal block");
    refused("time glued to a block", "D3C2 0408 E0CD 504F@0633", "not a hexadecimal block");
    refused("three dashes", "D3C2 --- E0CD 504F", "not a hexadecimal block");
    refused("not hex", "D3C2 04G8 E0CD 504F", "not a hexadecimal block");
    refused("prefix 0x", "0xD3 0408 E0CD 504F", "not a hexadecimal block");
    refused("comma separated", "D3C2,0408,E0CD,504F", "not a hexadecimal block");
    refused("hex-letter word is no title", "Cafe 98.5", "not a hexadecimal block");
    refused("date first is no title", "2026-01-02 log", "not a hexadecimal block");
    refused("command", "REG PS", "command port");
    refused("binary", "\x01\xff\xfe\x80 \x7f", "not a hexadecimal block");
    refused("control character in text", "Radio\x01log", "not a hexadecimal block");
    refused("blanks", " \t ", "empty line");
}

void TestLogLines::classify()
{
    QFETCH(QByteArray, line);
    QFETCH(LogLine::Kind, kind);
    QFETCH(int, blocks);
    QFETCH(QByteArray, group);
    QFETCH(QByteArray, reason);

    const LogLine parsed = LogLine::classify(line);
    QCOMPARE(parsed.kind, kind);
    if (kind == LogLine::Group || kind == LogLine::Partial) {
        QCOMPARE(int(parsed.blocks), blocks);
        QCOMPARE(parsed.group.toLine(), group);
    }
    if (kind == LogLine::Malformed)
        QVERIFY2(QByteArray(parsed.reason).contains(reason), parsed.reason);
    // A group is exactly what parseGroup takes.
    QCOMPARE(LogLine::parseGroup(line).has_value(), kind == LogLine::Group);
}

namespace {

ServerConfig fastConfig()
{
    ServerConfig config;
    config.commandPort = 0;
    config.dataPort = 0;
    config.groupRate = GroupRate{2000, 1};
    config.fillIntervalMs = 60000; // keep FILL lines out of the way
    return config;
}

// The server in this process, a command client registered for one event
// and a data client.
struct Rig
{
    PolybandServer server{fastConfig()};
    LineClient control;
    LineClient data;

    bool start(const QByteArray &event)
    {
        return server.start() && control.connectTo(server.commandPort())
               && data.connectTo(server.dataPort())
               && control.ask("REG " + event) == QList<QByteArray>{"REG ok: " + event};
    }
};

qint64 counter(const PolybandServer &server, const char *name)
{
    return qint64(server.statistics().value(QLatin1String(name)).toDouble());
}

} // namespace

// A log in a receiver's format, as the console sends it: only the lines
// that are no group in any of the accepted forms get an ERR, and they are
// answered in order; headers, comments, the title, RDS2 lines and groups
// with uncorrected blocks get no reply at all.
void TestLogLines::receiverLogThroughTheDataPort()
{
    PolybandServer server(fastConfig());
    QVERIFY(server.start());
    LineClient data;
    QVERIFY(data.connectTo(server.dataPort()));
    QVERIFY(data.waitForPrefix("FILL 0") == 0);

    const QList<QByteArray> log = {
        "RDS log of Radio Polyband",
        "<recorder=polyband-test>",
        "% 98.5 MHz",
        "D3C2 0408 E0CD 504F @2026/01/02 12:00:00.03",
        "d3c2 0409 e0cd 4c59 @2026/01/02 12:00:00.12",
        "D3C2 ---- E0CD 4241 @2026/01/02 12:00:00.20",
        "#S1 0000 1111 2222 3333",
        "D3C2 040A E0CD F92 @2026/01/02 12:00:00.29",
        "D3C2\t040B   E0CD 4E44",
        "REG PS",
        "D3C2 0408 E0CD",
    };
    for (const QByteArray &line : log)
        data.send(line);
    data.send("0000 0000 0000 0000 end");
    QTRY_COMPARE(counter(server, "received"), qint64(4));
    const QList<QByteArray> replies{"ERR rejected: a block of fewer than four hexadecimal digits",
                                    "ERR rejected: a command; commands go to the command port",
                                    "ERR rejected: fewer than four blocks"};
    QTRY_COMPARE(data.lines.mid(1), replies);
    QTest::qWait(50); // and nothing more comes
    QCOMPARE(data.lines.mid(1), replies);
    QCOMPARE(counter(server, "rejected"), qint64(3));
    QCOMPARE(counter(server, "ignored"), qint64(4));
    QCOMPARE(counter(server, "partial"), qint64(1));
    const QJsonObject record = server.statistics().value("connections").toArray().first().toObject();
    QCOMPARE(record.value("ignored").toInt(), 4);
    QCOMPARE(record.value("partial").toInt(), 1);
    QCOMPARE(record.value("accepted").toInt(), 4);
}

// Text before the first group is the title and ignored, also when the
// looping log comes back to it; other text after groups is refused.
void TestLogLines::titleOnlyAtTheTop()
{
    PolybandServer server(fastConfig());
    QVERIFY(server.start());
    LineClient data;
    QVERIFY(data.connectTo(server.dataPort()));
    QVERIFY(data.waitForPrefix("FILL 0") == 0);
    for (int pass = 0; pass < 3; ++pass) {
        data.send("Radio Polyband");
        data.send("recorded on the roof");
        data.send("D3C2 0408 E0CD 504F");
    }
    data.send("Something else");
    data.send("0000 0000 0000 0000");
    QTRY_COMPARE(counter(server, "received"), qint64(4));
    const QList<QByteArray> replies{"ERR rejected: text where a group line was expected"};
    QTRY_COMPARE(data.lines.mid(1), replies);
    QTest::qWait(50); // and nothing more comes
    QCOMPARE(data.lines.mid(1), replies);
    QCOMPARE(counter(server, "ignored"), qint64(6));

    // Another client has its own top.
    LineClient other;
    QVERIFY(other.connectTo(server.dataPort()));
    other.send("Something else");
    other.send("0000 0000 0000 0000");
    QTRY_COMPARE(counter(server, "received"), qint64(5));
    QCOMPARE(counter(server, "rejected"), qint64(1));
}

// A group with blocks missing is no group (not counted, not in the
// digest), but what it carries reaches the decoder in its place in the
// stream: here block A with another PI between two groups.
void TestLogLines::partialGroupsKeepTheirPlace()
{
    Rig rig;
    QVERIFY(rig.start("PI"));
    PolybandServer &server = rig.server;
    LineClient &control = rig.control;
    LineClient &data = rig.data;
    data.send("1111 4000 0000 0000");
    data.send("2222 ---- ---- ----");
    data.send("---- ---- ---- ----");
    data.send("1111 4000 0000 0000");
    QTRY_COMPARE(server.transmitterRef().sentCount(), qint64(2));
    QTRY_COMPARE(control.linesWithPrefix("EVT PI").size(), 3);
    QCOMPARE(control.linesWithPrefix("EVT PI"),
             (QList<QByteArray>{"EVT PI 1111", "EVT PI 2222", "EVT PI 1111"}));
    QCOMPARE(counter(server, "partial"), qint64(2));
    QCOMPARE(counter(server, "received"), qint64(2));
    GroupDigest digest;
    digest.add({0x1111, 0x4000, 0, 0});
    digest.add({0x1111, 0x4000, 0, 0});
    QCOMPARE(server.statistics().value("acceptedDigest").toString().toLatin1(), digest.hex());
    QCOMPARE(server.statistics().value("sentDigest").toString().toLatin1(), digest.hex());
}

// The name keeps its padding wherever the server shows it whole (STATUS,
// the statistics); the event carries it trimmed.
void TestLogLines::nameShownWhole()
{
    Rig rig;
    QVERIFY(rig.start("PS"));
    LineClient &control = rig.control;
    // "RADIO 7 " from 0A groups: the segment address in block B, two
    // characters in block D.
    for (const char *line : {"1A2B 0008 E0CD 5241", "1A2B 0009 E0CD 4449", "1A2B 000A E0CD 4F20",
                             "1A2B 000B E0CD 3720"})
        rig.data.send(QByteArray(line) + " @2026/01/02 12:00:00.00");
    QVERIFY(control.waitForPrefix("EVT PS") >= 0);
    QCOMPARE(control.linesWithPrefix("EVT PS"), QList<QByteArray>{"EVT PS RADIO 7"});
    QCOMPARE(control.ask("STATUS", 4).value(2), QByteArray("STATUS PS RADIO 7 "));
    QCOMPARE(rig.server.statistics().value("programme").toObject().value("ps").toString(),
             QStringLiteral("RADIO 7 "));
}

// Lines as a log file holds them: each comes back without its line end, and
// one longer than the cap is skipped to its end (however long) with the next
// line read as written. A line takes the memory of its bytes, not of the cap,
// also when it was read in several pieces: callers keep lines.
void TestLogLines::readsLinesWithinTheCap_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<QByteArray>>("lines"); // "<skipped>" for an over-long one
    const QByteArray group = "D3C2 000C E0CD 504F";
    const QByteArray longest(MaxLogLineBytes - 1, 'a');
    QTest::newRow("LF, CR LF, no end")
        << (group + "\n" + group + "\r\n" + group) << QList<QByteArray>{group, group, group};
    QTest::newRow("the longest line kept")
        << (longest + "\n" + group + "\n") << QList<QByteArray>{longest, group};
    const QByteArray pieces(10000, 'p');
    QTest::newRow("a line read in pieces")
        << (group + "\r\n" + pieces + "\r\n" + group) << QList<QByteArray>{group, pieces, group};
    QTest::newRow("one byte more is skipped")
        << (longest + "a\n" + group + "\n") << QList<QByteArray>{"<skipped>", group};
    QTest::newRow("ten megabytes in one line")
        << (QByteArray(qsizetype(10) * 1024 * 1024, 'x') + "\r\n" + group)
        << QList<QByteArray>{"<skipped>", group};
    QTest::newRow("an endless last line") << (group + "\n" + QByteArray(3 * MaxLogLineBytes, 'x'))
                                          << QList<QByteArray>{group, "<skipped>"};
}

void TestLogLines::readsLinesWithinTheCap()
{
    QFETCH(QByteArray, file);
    QFETCH(QList<QByteArray>, lines);
    QBuffer device(&file);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QList<QByteArray> read;
    QByteArray line;
    bool overLong = false;
    while (readLogLine(&device, &line, &overLong)) {
        QVERIFY(line.size() < MaxLogLineBytes);
        // Room for the line end that was cut off, no more.
        QVERIFY2(line.capacity() <= line.size() + 2,
                 qPrintable(QStringLiteral("%1 bytes held for a line of %2")
                                .arg(line.capacity())
                                .arg(line.size())));
        read.append(overLong ? QByteArray("<skipped>") : line);
    }
    QCOMPARE(read, lines);
}

// The groups of a whole log as --modulate reads them: titles at the top may
// come again further down, other text there stops the reading, and so does a
// line that is no group; an over-long line is skipped with a warning.
void TestLogLines::readsTheGroupsOfALog_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<int>("groups");
    QTest::addColumn<QString>("error"); // empty: read to the end
    QTest::addColumn<QStringList>("warnings");
    const QByteArray group = "D3C2 0408 E0CD 504F\n";
    QTest::newRow("titles, notes, partial groups")
        << ("Radio Polyband\nrecorded on the roof\n<recorder=x>\n% 98.5 MHz\n" + group
            + "D3C2 ---- E0CD 504F\n\n" + group + group)
        << 3 << QString() << QStringList();
    QTest::newRow("titles again after groups")
        << ("Radio Polyband\nrecorded on the roof\n" + group + "recorded on the roof\n"
            + "Radio Polyband\n" + group)
        << 2 << QString() << QStringList();
    QTest::newRow("text that was no title")
        << ("Radio Polyband\n" + group + "Radio Polyband\nSomething else\n" + group) << 1
        << QStringLiteral("log line 4: text where a group line was expected") << QStringList();
    QTest::newRow("text after a partial group")
        << ("D3C2 ---- E0CD 504F\nRadio Polyband\n" + group) << 0
        << QStringLiteral("log line 2: text where a group line was expected") << QStringList();
    QTest::newRow("no group line")
        << (group + "D3C2 0408 E0CD\n" + group) << 1
        << QStringLiteral("log line 2: fewer than four blocks") << QStringList();
    QTest::newRow("over-long line")
        << (group + QByteArray(MaxLogLineBytes, 'x') + "\n" + group) << 2 << QString()
        << QStringList{QStringLiteral("log line 2: longer than 65536 bytes, skipped")};

    // Many titles, each of which may come back.
    QByteArray titles;
    for (int i = 0; i < 5000; ++i)
        titles += "Title " + QByteArray::number(i) + " of the log\n";
    QTest::newRow("five thousand titles, twice")
        << (titles + group + titles + group) << 2 << QString() << QStringList();
    QTest::newRow("five thousand titles and one more")
        << (titles + group + titles + "Title 5000 of the log\n") << 1
        << QStringLiteral("log line 10002: text where a group line was expected") << QStringList();
}

void TestLogLines::readsTheGroupsOfALog()
{
    QFETCH(QByteArray, log);
    QFETCH(int, groups);
    QFETCH(QString, error);
    QFETCH(QStringList, warnings);
    QBuffer device(&log);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QList<RdsGroup> read;
    QString problem;
    QStringList warned;
    const bool whole = readLogGroups(&device, QStringLiteral("log"), &read, &problem,
                                     [&](const QString &text) { warned.append(text); });
    QCOMPARE(whole, error.isEmpty());
    QCOMPARE(problem, error);
    QCOMPARE(read.size(), groups);
    for (const RdsGroup &g : std::as_const(read))
        QCOMPARE(g, (RdsGroup{0xD3C2, 0x0408, 0xE0CD, 0x504F}));
    QCOMPARE(warned, warnings);
}

// Reading a log holds less than the log's own size at any time, however
// many title lines it has and however long the longest line may be.
void TestLogLines::readingALogKeepsOnlyItsGroups()
{
    constexpr int lineCount = 20000;
    QByteArray log;
    for (int i = 0; i < lineCount; ++i)
        log += "Title line " + QByteArray::number(i) + " of a long log\n";
    for (int i = 0; i < lineCount; ++i)
        log += "D3C2 0408 E0CD 504F\n";
    HeapWatchingBuffer device(&log);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QList<RdsGroup> groups;
    QString error;
    const qint64 before = heapBytesInUse();
    if (before < 0)
        QSKIP("the allocator's counters are not available here");
    QVERIFY(readLogGroups(&device, QStringLiteral("log"), &groups, &error, [](const QString &) {}));
    QCOMPARE(groups.size(), lineCount);
    const qint64 held = qMax(device.peak(), heapBytesInUse()) - before;
    QVERIFY2(held < log.size(),
             qPrintable(QStringLiteral("%1 bytes held for a log of %2").arg(held).arg(log.size())));
}

// --modulate goes past a line too long for a log, says so, and modulates
// the groups around it.
void TestLogLines::modulateSkipsOverLongLine()
{
    QFile sample(QStringLiteral(POLYBAND_SAMPLE_LOG));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    const QList<QByteArray> groups = sample.readAll().split('\n').mid(0, 8);
    const QByteArray log = groups.mid(0, 4).join('\n') + '\n'
                           + QByteArray(qsizetype(2) * 1024 * 1024, 'x') + '\n'
                           + groups.mid(4, 4).join('\n') + '\n';
    const FinishedRun run = runServer({"--modulate", "-", "--mpx", "-"}, 60000, log);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY2(run.err.contains("line 5: longer than 65536 bytes, skipped"), run.err.constData());
    QVERIFY2(run.err.contains("8 groups"), run.err.constData());
    QVERIFY(!run.out.isEmpty());
}

QTEST_GUILESS_MAIN(TestLogLines)
#include "tst_loglines.moc"
