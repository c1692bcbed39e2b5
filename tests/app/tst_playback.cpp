// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// RDS log playback, watched from the server's side: which lines arrive, in
// which order, and when nothing arrives at all.

#include <QtTest>

#include <QFile>
#include <QFileDialog>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include "testsupport.h"

namespace {

template<std::size_t N>
QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, qsizetype(N - 1)); // keeps embedded NUL bytes
}

} // namespace

class TestPlayback : public RigTest
{
    Q_OBJECT

public:
    TestPlayback() : RigTest(Rig::Hidden, LoopbackServer::DataPort) {}

protected:
    ServerChoice serverFor(const char *testFunction) const override;

private slots:
    void linesAsSent_data();
    void linesAsSent();
    void loopsThroughTheFile();
    void fillLevelAbove64Holds();
    void commandPortHoldsUntilDataPort();
    void newFileRestarts_data();
    void newFileRestarts();
    void cancelledDialogChangesNothing();
    void stopThenReconnectResumes();
    void unopenableFileIsSilent();
    void droppedConnectionLosesNoLine();
    void fileDialog();
};

// Every test function plays to a data port of its own, but two: the file
// dialog is tried before any connection, and the command port comes before
// a data port.
RigTest::ServerChoice TestPlayback::serverFor(const char *testFunction) const
{
    if (qstrcmp(testFunction, "fileDialog") == 0)
        return {false, LoopbackServer::DataPort};
    if (qstrcmp(testFunction, "commandPortHoldsUntilDataPort") == 0)
        return {true, LoopbackServer::CommandPort};
    return RigTest::serverFor(testFunction);
}

// Each row plays a log for a counted number of ticks, driven by hand with the
// timer stopped, and compares the exact bytes the server receives.
void TestPlayback::linesAsSent_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("three lines, looping")
        << bytes("1\n2\n3\n") << 7 << bytes("1\r\n2\r\n3\r\n1\r\n2\r\n3\r\n1\r\n");
    QTest::newRow("empty file") << QByteArray() << 5 << QByteArray();
    QTest::newRow("blank and white-space lines use a tick")
        << bytes("A\n\n \t \r\nB\n") << 4 << bytes("A\r\nB\r\n");
    QTest::newRow("CR LF, outer blanks, inner runs")
        << bytes(" \tRT  \t Hello\t\tWorld \r\n") << 1 << bytes("RT Hello World\r\n");
    QTest::newRow("cut at NUL") << bytes("PS AB\0CD\nRT\n") << 2 << bytes("PS AB\r\nRT\r\n");
    QTest::newRow("simplified before the cut") << bytes("PS \0 CD\n") << 1 << bytes("PS \r\n");
    QTest::newRow("NUL first") << bytes("\0RT\nPS\n") << 2 << bytes("PS\r\n");
    QTest::newRow("CR-only line ends") << bytes("A\rB\r\rC\r") << 2 << bytes("A B C\r\nA B C\r\n");
    QTest::newRow("last line without LF") << bytes("A\nB") << 3 << bytes("A\r\nB\r\nA\r\n");
    QTest::newRow("Latin-1 byte") << bytes("RT M\xE4rz\n") << 1 << bytes("RT M\xC3\xA4rz\r\n");
}

void TestPlayback::linesAsSent()
{
    QFETCH(QByteArray, log);
    QFETCH(int, ticks);
    QFETCH(QByteArray, sent);

    LoopbackServer &loopback = *server;

    chooseLogFile(rig->window, rig->writeFile("log.txt", log));
    // Stopped before the event loop runs again: no tick has happened yet.
    FMRemoteProbe::ui(rig->window).actStop->trigger();
    QVERIFY(!rig->timer()->isActive());

    for (int i = 0; i < ticks; ++i)
        FMRemoteProbe::timeout(rig->window);
    // A line of our own marks the end of whatever the ticks sent.
    FMRemoteProbe::sendLine(rig->window, QStringLiteral("END"));
    QTRY_COMPARE(loopback.received, sent + "END\r\n");
}

void TestPlayback::loopsThroughTheFile()
{
    LoopbackServer &loopback = *server;

    chooseLogFile(rig->window, rig->writeFile("log.txt", bytes("1\n2\n3\n")));
    QVERIFY(rig->timer()->isActive());
    QCOMPARE(rig->timer()->interval(), 60);

    QTRY_VERIFY(loopback.lines().size() >= 7);
    const QList<QByteArray> expected{"1", "2", "3", "1", "2", "3", "1"};
    QCOMPARE(loopback.lines().mid(0, 7), expected);
    QCOMPARE(rig->boxes(), 0); // nothing reported since start-up
}

void TestPlayback::fillLevelAbove64Holds()
{
    LoopbackServer &loopback = *server;

    loopback.write("FILL 65\r\n");
    QTRY_COMPARE(FMRemoteProbe::fillLevel(rig->window), 65);
    const QByteArray log = numberedLog("L", 1000);
    chooseLogFile(rig->window, rig->writeFile("log.txt", log));
    QVERIFY(rig->timer()->isActive());
    QTest::qWait(FewTicksMs);
    QCOMPARE(loopback.received, QByteArray());

    // 64 lets lines go, starting with the first one.
    loopback.write("FILL 64\r\n");
    QTRY_VERIFY(loopback.lines().size() >= 2);
    QCOMPARE(loopback.lines().mid(0, 2), numbered("L", 1, 2));

    // Full again right after line 3 or a later one: nothing is read while
    // held, so the next report of 64 or less goes on with the next line.
    // The clock is held from that tick until the report is in, so that no
    // tick comes between.
    ClockHold clock(rig->window);
    afterTickReading(rig->window, endOfLines(log, 3), [&]() { clock.hold(); });
    QTRY_VERIFY(clock.holding());
    const int heldAt = linesRead(log, rig->logFile()->pos());
    QTRY_COMPARE(int(loopback.lines().size()), heldAt);
    loopback.write("FILL 65\r\n");
    QTRY_COMPARE(FMRemoteProbe::fillLevel(rig->window), 65);
    clock.release();
    QTest::qWait(FewTicksMs);
    QCOMPARE(int(loopback.lines().size()), heldAt);

    loopback.write("FILL 12\r\n");
    QTRY_VERIFY(loopback.lines().size() >= heldAt + 2);
    QCOMPARE(loopback.lines().mid(0, heldAt + 2), numbered("L", 1, heldAt + 2));
}

void TestPlayback::commandPortHoldsUntilDataPort()
{
    LoopbackServer &commands = *server;

    chooseLogFile(rig->window, rig->writeFile("log.txt", numberedLog("L", 5)));
    QVERIFY(rig->logFile() && rig->logFile()->isOpen());
    QVERIFY(!rig->timer()->isActive());
    QTest::qWait(FewTicksMs);
    QCOMPARE(commands.received, QByteArray());

    LoopbackServer data(LoopbackServer::DataPort);
    QVERIFY(rig->connectTo(data));
    QVERIFY(rig->timer()->isActive());
    QTRY_VERIFY(data.lines().size() >= 3);
    QCOMPARE(data.lines().mid(0, 3), numbered("L", 1, 3));
    QCOMPARE(commands.received, QByteArray());
}

void TestPlayback::newFileRestarts_data()
{
    QTest::addColumn<bool>("sameFile");
    QTest::newRow("another file") << false;
    QTest::newRow("the same file") << true;
}

void TestPlayback::newFileRestarts()
{
    QFETCH(bool, sameFile);

    LoopbackServer &loopback = *server;

    // Long enough that the first file does not come round to its start
    // again while the dialog is open, however long that takes.
    const QString first = rig->writeFile("a.txt", numberedLog("A", 5000));
    const QString second = sameFile ? first : rig->writeFile("b.txt", numberedLog("B", 10));
    const char *secondPrefix = sameFile ? "A" : "B";

    chooseLogFile(rig->window, first);
    QFile *const file = rig->logFile();
    QTRY_VERIFY(loopback.lines().size() >= 2);
    // The first file goes on playing while the dialog is open.
    qsizetype atOpening = -1;
    bool playedOn = false;
    onNextFileDialog([&](QFileDialog *dialog) {
        atOpening = loopback.lines().size();
        playedOn = spinUntil([&]() { return loopback.lines().size() > atOpening; });
        acceptFile(dialog, second);
    });
    FMRemoteProbe::ui(rig->window).actLog->trigger();
    QVERIFY(playedOn);
    QCOMPARE(rig->logFile(), file);
    QVERIFY(rig->timer()->isActive());

    // k lines of the first file, then the second one from its first line.
    const QByteArray restart = secondPrefix + QByteArray("1");
    QTRY_VERIFY(loopback.lines().indexOf(restart, 1) > 0
                && loopback.lines().size() >= loopback.lines().indexOf(restart, 1) + 3);
    const QList<QByteArray> lines = loopback.lines();
    const qsizetype k = lines.indexOf(restart, 1);
    QVERIFY2(k > atOpening, lines.join(' ').left(200).constData());
    QCOMPARE(lines.mid(0, k), numbered("A", 1, int(k)));
    QCOMPARE(lines.mid(k, 3), numbered(secondPrefix, 1, 3));
}

void TestPlayback::cancelledDialogChangesNothing()
{
    LoopbackServer &loopback = *server;

    // Before any file: still no file and no path.
    cancelLogFile(rig->window);
    QCOMPARE(rig->logFile(), nullptr);
    QCOMPARE(FMRemoteProbe::logPath(rig->window), QString());

    const QString path = rig->writeFile("log.txt", numberedLog("L", 10));
    chooseLogFile(rig->window, path);
    QFile *const file = rig->logFile();
    QTRY_VERIFY(loopback.lines().size() >= 2);

    cancelLogFile(rig->window);
    QCOMPARE(rig->logFile(), file);
    QVERIFY(file->isOpen());
    QCOMPARE(FMRemoteProbe::logPath(rig->window), path);
    QVERIFY(rig->timer()->isActive());
    QTRY_VERIFY(loopback.lines().size() >= 6);
    QCOMPARE(loopback.lines().mid(0, 6), numbered("L", 1, 6));
}

void TestPlayback::stopThenReconnectResumes()
{
    LoopbackServer &loopback = *server;

    const QByteArray log = numberedLog("L", 10);
    chooseLogFile(rig->window, rig->writeFile("log.txt", log));
    // Stopped right after the tick that read line 3.
    afterTickReading(rig->window, endOfLines(log, 3),
                     [&]() { FMRemoteProbe::ui(rig->window).actStop->trigger(); });
    QTRY_VERIFY(!rig->timer()->isActive());
    QTRY_COMPARE(loopback.lines(), numbered("L", 1, 3));
    QTest::qWait(FewTicksMs);
    QCOMPARE(loopback.lines(), numbered("L", 1, 3));

    QVERIFY(rig->connectTo(loopback));
    QTRY_VERIFY(loopback.lines().size() >= 6);
    QCOMPARE(loopback.lines().mid(0, 6), numbered("L", 1, 6));
}

void TestPlayback::unopenableFileIsSilent()
{
    LoopbackServer &loopback = *server;

    // The file is there when the dialog checks it and gone when the window
    // opens it.
    const QString missing = rig->writeFile("gone.txt", numberedLog("G", 3));
    onNextFileDialog([missing](QFileDialog *dialog) {
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                         [](const QString &path) { QFile::remove(path); });
        acceptFile(dialog, missing);
    });
    FMRemoteProbe::ui(rig->window).actLog->trigger();

    QCOMPARE(FMRemoteProbe::logPath(rig->window), missing);
    QVERIFY(rig->logFile());
    QVERIFY(!rig->logFile()->isOpen());
    QVERIFY(rig->timer()->isActive()); // the port rule holds all the same
    QTest::qWait(FewTicksMs);
    QCOMPARE(loopback.received, QByteArray());
    QCOMPARE(rig->boxes(), 0);

    // The same file object then plays a file that opens.
    QFile *const file = rig->logFile();
    chooseLogFile(rig->window, rig->writeFile("log.txt", numberedLog("L", 5)));
    QCOMPARE(rig->logFile(), file);
    QTRY_VERIFY(loopback.lines().size() >= 2);
    QCOMPARE(loopback.lines().mid(0, 2), numbered("L", 1, 2));
}

// The server closes the connection in the middle of the log; ticks go on
// while the window is disconnected. After the operator reconnects the server
// has every line exactly once, in order.
void TestPlayback::droppedConnectionLosesNoLine()
{
    LoopbackServer &loopback = *server;

    const QByteArray log = numberedLog("L", 12);
    chooseLogFile(rig->window, rig->writeFile("log.txt", log));
    // Closed once line 3 is in, with the clock held from the tick that read
    // it until the window has seen the close: a tick between the two would
    // write line 4 into the closing connection, where no client can know
    // that it is lost.
    ClockHold clock(rig->window);
    afterTickReading(rig->window, endOfLines(log, 3), [&]() { clock.hold(); });
    QTRY_VERIFY(clock.holding());
    QTRY_COMPARE(loopback.lines(), numbered("L", 1, 3));
    loopback.dropClient();
    QTRY_COMPARE(rig->socket()->state(), QAbstractSocket::UnconnectedState);
    clock.release();
    QVERIFY(rig->timer()->isActive());
    QTest::qWait(FewTicksMs); // several ticks while disconnected
    QCOMPARE(loopback.lines(), numbered("L", 1, 3));

    QVERIFY(rig->connectTo(loopback));
    QTRY_VERIFY(loopback.lines().size() >= 8);
    QCOMPARE(loopback.lines().mid(0, 8), numbered("L", 1, 8));
    QCOMPARE(loopback.connections(), 2);
    QCOMPARE(rig->boxes(), 0); // the server's close shows nothing
}

void TestPlayback::fileDialog()
{
    QDir(rig->dir.path()).mkdir("one");
    QDir(rig->dir.path()).mkdir("two");
    const QString first = rig->writeFile("one/first.txt", "A\n");
    const QString second = rig->writeFile("two/second.txt", "B\n");

    QString caption;
    bool forcedWidgetDialog = true;
    onNextFileDialog([&](QFileDialog *dialog) {
        caption = dialog->windowTitle();
        forcedWidgetDialog = dialog->testOption(QFileDialog::DontUseNativeDialog);
        acceptFile(dialog, first);
    });
    FMRemoteProbe::ui(rig->window).actLog->trigger();
    QCOMPARE(caption, QStringLiteral("RDS-Log"));
    QVERIFY(!forcedWidgetDialog);
    QCOMPARE(FMRemoteProbe::logPath(rig->window), first);
    QFile *const file = rig->logFile();
    QVERIFY(file);
    QCOMPARE(file->parent(), &rig->window);
    QCOMPARE(file->fileName(), first);
    // Raw bytes: read-only, no line-end translation.
    QCOMPARE(file->openMode(), QIODevice::OpenMode(QIODevice::ReadOnly));
    // Not connected to a data port: the timer stays off.
    QVERIFY(!rig->timer()->isActive());

    // The next dialog starts at the previous choice.
    QString startDir;
    QStringList preselected;
    onNextFileDialog([&](QFileDialog *dialog) {
        startDir = dialog->directory().absolutePath();
        preselected = dialog->selectedFiles();
        acceptFile(dialog, second);
    });
    FMRemoteProbe::ui(rig->window).actLog->trigger();
    QCOMPARE(startDir, QFileInfo(first).absolutePath());
    QCOMPARE(preselected, QStringList{first});
    QCOMPARE(rig->logFile(), file);
    QCOMPARE(file->fileName(), second);
    QVERIFY(file->isOpen());
    QCOMPARE(FMRemoteProbe::logPath(rig->window), second);
}

QTEST_MAIN(TestPlayback)
#include "tst_playback.moc"
