// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Edges of the receive path and of the log playback: the throttle while a
// backlog of fill reports is still being worked off, the line length limit
// whatever the reads, and log lines too long to send.

#include <QtTest>

#include <QBuffer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>

#include <limits>
#include <memory>

#include "testsupport.h"

class TestEdges : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void throttleWaitsForBacklog_data();
    void throttleWaitsForBacklog();
    void lineLengthWhateverTheReads_data();
    void lineLengthWhateverTheReads();
    void overlongLogLines_data();
    void overlongLogLines();

private:
    // Connects the window to the data-port server, as the operator does;
    // returns whether it came about.
    bool connectWindow();
    QPlainTextEdit *pane() { return FMRemoteProbe::ui(*window).events; }

    MessageBoxCatcher *boxes = nullptr;
    FMRemote *window = nullptr;
    LoopbackServer *server = nullptr;
    QTemporaryDir *dir = nullptr;
};

void TestEdges::init()
{
    boxes = new MessageBoxCatcher;
    window = new FMRemote;
    server = new LoopbackServer(LoopbackServer::DataPort);
    dir = new QTemporaryDir;
    QVERIFY(dir->isValid());
}

void TestEdges::cleanup()
{
    delete window;
    delete server;
    delete dir;
    delete boxes;
}

bool TestEdges::connectWindow()
{
    if (!reached(settleStartup(*window, *boxes), "the start-up connection attempt settled"))
        return false;
    connectThroughDialog(*window, QStringLiteral("127.0.0.1"), server->port());
    const QTcpSocket *socket = FMRemoteProbe::socket(*window);
    return reached(server->waitForClient(), "the server's client")
           && reached(
               spinUntil([socket]() { return socket->state() == QAbstractSocket::ConnectedState; }),
               "the window connected");
}

void TestEdges::throttleWaitsForBacklog_data()
{
    QTest::addColumn<QByteArray>("burst");
    QTest::addColumn<bool>("resumes");

    // Enough reports for many slices, and for several ticks while they are
    // worked off.
    const int n = 200000;
    QTest::newRow("N x level 0, then level 99")
        << QByteArray("FILL 0\r\n").repeated(n) + "FILL 99\r\n"
        << false;
    QTest::newRow("only level 99") << QByteArray("FILL 99\r\n").repeated(n + 1) << false;
    QTest::newRow("N x level 99, then level 0")
        << QByteArray("FILL 99\r\n").repeated(n) + "FILL 0\r\n"
        << true;
}

// The queue is full; then a burst of fill reports arrives, far more than
// one slice. What counts is the last report: no log line goes out while
// reports are still waiting to be handled, only once the last one is in.
void TestEdges::throttleWaitsForBacklog()
{
    QFETCH(QByteArray, burst);
    QFETCH(bool, resumes);

    QVERIFY(connectWindow());
    server->client()->write("FILL 99\r\n");
    QTRY_COMPARE(FMRemoteProbe::fillLevel(*window), 99);
    chooseLogFile(*window, writeFile(*dir, QStringLiteral("log.txt"), numberedLog("L", 10)));
    QTimer *timer = FMRemoteProbe::timer(*window);
    QVERIFY(timer->isActive());

    const int reports = int(burst.count('\n'));
    const int allShown = 1 + reports;
    const int firstLevel = burst.mid(5, burst.indexOf('\r') - 5).toInt();
    int shownWhenSent = -1;
    // Once the first slice of reports is handled, the rest is held for a few
    // ticks of the clock, which find the first slice's level and reports
    // still waiting.
    std::unique_ptr<ReceiveHold> held;
    QObject scope; // ends the connections below before the variables go
    connect(server->client(), &QTcpSocket::readyRead, &scope, [&]() {
        if (shownWhenSent < 0 && !server->received.isEmpty())
            shownWhenSent = pane()->document()->blockCount();
    });
    connect(pane()->document(), &QTextDocument::blockCountChanged, &scope, [&]() {
        if (shownWhenSent < 0 && !held && pane()->document()->blockCount() < allShown)
            held = std::make_unique<ReceiveHold>(*window);
    });
    QSignalSpy ticks(timer, &QTimer::timeout);
    server->client()->write(burst);
    QTRY_VERIFY(held);
    QCOMPARE(FMRemoteProbe::fillLevel(*window), firstLevel);
    QTRY_VERIFY(ticks.count() >= 3);
    QCOMPARE(server->received, QByteArray());
    held->release();
    QTRY_VERIFY_WITH_TIMEOUT(pane()->document()->blockCount() == allShown, 120000);

    if (resumes) {
        QTRY_VERIFY(server->lines().size() >= 2);
        QCOMPARE(server->lines().mid(0, 2), numbered("L", 1, 2));
        QCOMPARE(shownWhenSent, allShown);
    } else {
        const int before = int(ticks.count());
        QTRY_VERIFY(ticks.count() >= before + 4);
        QCOMPARE(server->received, QByteArray());
    }
}

void TestEdges::lineLengthWhateverTheReads_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("head");  // bytes of the first arrival; 0: all at once
    QTest::addColumn<int>("chunk"); // bytes of each later arrival; 0: the rest at once

    for (int length : {999, 1000, 1001, 1010, 1023, 1024, 1500, 2100}) {
        QTest::addRow("%d bytes, one read", length) << length << 0 << 0;
        QTest::addRow("%d bytes, split at every 100", length) << length << 100 << 100;
        QTest::addRow("%d bytes, one byte at a time", length) << length << 1 << 1;
    }
    // Splits on either side of 1000 bytes, and a byte at a time across the
    // end of the 1024-byte buffer: whichever read carries the line past 1000
    // bytes, or up to the end of the buffer, makes no difference.
    for (int length : {1001, 1010, 1023, 1024, 1500}) {
        QTest::addRow("%d bytes, split at 600", length) << length << 600 << 0;
        QTest::addRow("%d bytes, split at 1005", length) << length << 1005 << 0;
        QTest::addRow("%d bytes, byte by byte from 990", length) << length << 990 << 1;
    }
}

// A line of up to 1023 bytes (the receive buffer's size less one byte for
// its terminator) is kept, a longer one dropped with its tail, however its
// bytes arrive. The neighbours are never touched.
void TestEdges::lineLengthWhateverTheReads()
{
    QFETCH(int, length);
    QFETCH(int, head);
    QFETCH(int, chunk);

    // Digits make any kept fragment of the long line recognisable.
    QByteArray line;
    for (int i = 0; i < length; ++i)
        line += char('0' + i % 10);
    const QByteArray stream = line + "\r\nafter\n";

    QList<QByteArray> arrivals{"before\n"};
    const qsizetype first = head > 0 ? head : stream.size();
    arrivals.append(stream.left(first));
    const qsizetype step = chunk > 0 ? chunk : stream.size();
    for (qsizetype at = first; at < stream.size(); at += step)
        arrivals.append(stream.mid(at, step));
    for (const QByteArray &bytes : std::as_const(arrivals)) {
        QBuffer arrival;
        arrival.setData(bytes);
        QVERIFY(arrival.open(QIODevice::ReadOnly));
        FMRemoteProbe::receive(*window, &arrival, std::numeric_limits<int>::max());
        QVERIFY(arrival.atEnd());
    }
    FMRemoteProbe::showPending(*window);

    QStringList expected{QStringLiteral("before")};
    if (length <= 1023)
        expected.append(QString::fromLatin1(line));
    expected.append(QStringLiteral("after"));
    QCOMPARE(FMRemoteProbe::eventsText(*window).split(QLatin1Char('\n')), expected);
    QCOMPARE(FMRemoteProbe::rxLength(*window), 0);
}

void TestEdges::overlongLogLines_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QList<QByteArray>>("sent"); // the first lines the server gets

    const QByteArray huge(qsizetype(3) * 1024 * 1024, 'x');
    QTest::newRow("3 MB line, then a normal one") << huge + "\nNEXT\n"
                                                  << QList<QByteArray>{"NEXT", "NEXT", "NEXT"};
    QTest::newRow("3 MB line between two normal ones, CR LF")
        << "A\r\n" + huge + "\r\nB\r\n"
        << QList<QByteArray>{"A", "B", "A", "B"};
    QTest::newRow("3 MB last line without a line end")
        << "A\n" + huge << QList<QByteArray>{"A", "A", "A"};
    // 64 KiB with its line end is the most that is read for one line.
    const QByteArray most(64 * 1024 - 1, 'm');
    QTest::newRow("64 KiB with its LF is sent") << most + "\nNEXT\n"
                                                << QList<QByteArray>{most, "NEXT", most};
    QTest::newRow("one byte more is not") << most + "m\nNEXT\n"
                                          << QList<QByteArray>{"NEXT", "NEXT"};
    QTest::newRow("several MB without any line end, then nothing")
        << QByteArray(qsizetype(6) * 1024 * 1024, 'z') << QList<QByteArray>{};
}

// A log line longer than 64 KiB is skipped up to its end, a piece at a time
// over as many ticks as it takes, and the next line goes out. The ticks keep
// coming meanwhile, and no tick reads the whole of a long line.
void TestEdges::overlongLogLines()
{
    QFETCH(QByteArray, log);
    QFETCH(QList<QByteArray>, sent);

    QVERIFY(connectWindow());
    chooseLogFile(*window, writeFile(*dir, QStringLiteral("log.txt"), log));
    QFile *file = FMRemoteProbe::logFile(*window);
    QTimer *timer = FMRemoteProbe::timer(*window);
    QVERIFY(timer->isActive());

    // Connected after the window's own slot: sees each tick's work done.
    qint64 lastPos = file->pos();
    qint64 longestStep = 0;
    connect(timer, &QTimer::timeout, this, [&]() {
        const qint64 pos = file->pos();
        longestStep = qMax(longestStep, pos - lastPos);
        lastPos = pos;
    });
    QSignalSpy ticks(timer, &QTimer::timeout);

    if (sent.isEmpty()) {
        // Through the whole file twice, and nothing to send.
        const int enough = int(2 * log.size() / (qsizetype(1024) * 1024)) + 10;
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= enough, 60000);
        QCOMPARE(server->received, QByteArray());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(server->lines().size() >= sent.size(), 60000);
        QCOMPARE(server->lines().mid(0, sent.size()), sent);
        QVERIFY(ticks.count() >= sent.size());
    }
    // However long the line, one tick reads only a bounded part of it.
    QVERIFY2(longestStep <= qint64(2) * 1024 * 1024, qPrintable(QString::number(longestStep)));
}

QTEST_MAIN(TestEdges)
#include "tst_edges.moc"
