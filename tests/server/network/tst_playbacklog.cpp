// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QtTest>

#include <QTemporaryDir>

#include "logline.h"
#include "playbacklog.h"
#include "serversupport.h"

// The lines --play sends, pass after pass: from a file read as they go, and
// from a pipe, which is kept; what either holds in memory.
class TestPlaybackLog : public QObject
{
    Q_OBJECT
private slots:
    void playsInPasses_data();
    void playsInPasses();
    void refusesALogWithoutLines_data();
    void refusesALogWithoutLines();
    void fileEmptiedWhilePlaying();
    void memoryDoesNotGrowWithTheLog_data();
    void memoryDoesNotGrowWithTheLog();
};

void TestPlaybackLog::playsInPasses_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<bool>("pipe");
    QTest::addColumn<QList<QByteArray>>("pass"); // the lines of one pass
    const QByteArray group = "D3C2 000C E0CD 504F";
    const struct
    {
        const char *name;
        QByteArray log;
        QList<QByteArray> pass;
    } logs[] = {
        {"LF, CR LF, no end",
         group + "\n1111 0000 0000 0000\r\n2222 0000 0000 0000",
         {group, "1111 0000 0000 0000", "2222 0000 0000 0000"}},
        // Sent as they are: the server answers what it does not take.
        {"empty and over-long lines left out, others kept",
         "\n" + group + "\n\r\n" + QByteArray(MaxLogLineBytes, 'x') + "\nno group\n\n",
         {group, "no group"}},
        {"one line", group + "\n", {group}},
    };
    for (const auto &log : logs) {
        for (bool pipe : {false, true}) {
            QTest::addRow("%s, %s", pipe ? "pipe" : "file", log.name)
                << log.log << pipe << log.pass;
        }
    }
}

void TestPlaybackLog::playsInPasses()
{
    QFETCH(QByteArray, log);
    QFETCH(bool, pipe);
    QFETCH(QList<QByteArray>, pass);
    HeapWatchingBuffer device(&log, pipe);
    QVERIFY(device.open(QIODevice::ReadOnly));
    PlaybackLog playback;
    QVERIFY2(playback.open(&device, QStringLiteral("log")), qPrintable(playback.errorString()));
    QCOMPARE(playback.lineCount(), pass.size());
    // Two and a half passes: the log starts over after its last line.
    for (qsizetype i = 0; i < pass.size() * 5 / 2; ++i) {
        QByteArray line;
        bool lastOfPass = true;
        QVERIFY2(playback.next(&line, &lastOfPass), qPrintable(playback.errorString()));
        QCOMPARE(line, pass.at(i % pass.size()));
        QCOMPARE(lastOfPass, i % pass.size() == pass.size() - 1);
    }
}

void TestPlaybackLog::refusesALogWithoutLines_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<bool>("pipe");
    for (bool pipe : {false, true}) {
        const char *kind = pipe ? "pipe" : "file";
        QTest::addRow("%s, empty", kind) << QByteArray() << pipe;
        QTest::addRow("%s, blank lines", kind) << QByteArray("\n\r\n\n") << pipe;
        QTest::addRow("%s, one over-long line", kind)
            << QByteArray(3 * MaxLogLineBytes, 'x') << pipe;
    }
}

void TestPlaybackLog::refusesALogWithoutLines()
{
    QFETCH(QByteArray, log);
    QFETCH(bool, pipe);
    HeapWatchingBuffer device(&log, pipe);
    QVERIFY(device.open(QIODevice::ReadOnly));
    PlaybackLog playback;
    QVERIFY(!playback.open(&device, QStringLiteral("the.log")));
    QCOMPARE(playback.errorString(), QStringLiteral("the.log holds no line"));
}

// A file is read again for every pass: one emptied meanwhile ends the
// playback with a reason instead of sending nothing for ever.
void TestPlaybackLog::fileEmptiedWhilePlaying()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.rds"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write("1111 0000 0000 0000\n2222 0000 0000 0000\n") > 0);
    file.close();

    PlaybackLog playback;
    QVERIFY(!PlaybackLog().open(dir.filePath(QStringLiteral("missing.rds"))));
    QVERIFY2(playback.open(path), qPrintable(playback.errorString()));
    QByteArray line;
    bool lastOfPass = false;
    QVERIFY(playback.next(&line, &lastOfPass));
    QVERIFY(playback.next(&line, &lastOfPass));
    QVERIFY(lastOfPass);
    QVERIFY(file.resize(0));
    QVERIFY(!playback.next(&line, &lastOfPass));
    QCOMPARE(playback.errorString(), path + QStringLiteral(" holds no line any more"));
}

// A file costs the same few kilobytes however long it is; a pipe, which is
// kept, its own size (twice that at most while it grows).
void TestPlaybackLog::memoryDoesNotGrowWithTheLog_data()
{
    QTest::addColumn<bool>("pipe");
    QTest::newRow("file") << false;
    QTest::newRow("pipe") << true;
}

void TestPlaybackLog::memoryDoesNotGrowWithTheLog()
{
    QFETCH(bool, pipe);
    constexpr int lineCount = 20000;
    QByteArray log;
    for (int i = 0; i < lineCount; ++i)
        log += QByteArray::number(0x1000 + i % 0xE000, 16).toUpper() + " 0408 E0CD 504F\n";
    HeapWatchingBuffer device(&log, pipe);
    QVERIFY(device.open(QIODevice::ReadOnly));
    const qint64 before = heapBytesInUse();
    if (before < 0)
        QSKIP("the allocator's counters are not available here");
    PlaybackLog playback;
    QVERIFY(playback.open(&device, QStringLiteral("log")));
    QByteArray line;
    bool lastOfPass = false;
    qint64 sent = 0;
    while (playback.next(&line, &lastOfPass) && !lastOfPass)
        ++sent;
    QCOMPARE(sent + 1, qint64(lineCount));
    const qint64 held = qMax(device.peak(), heapBytesInUse()) - before;
    const qint64 bound = (pipe ? 2 * log.size() : 0) + 65536;
    QVERIFY2(held <= bound,
             qPrintable(QStringLiteral("%1 bytes held for a log of %2").arg(held).arg(log.size())));
}

QTEST_GUILESS_MAIN(TestPlaybackLog)
#include "tst_playbacklog.moc"
