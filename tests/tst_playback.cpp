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

// A few ticks of the 60 ms playback clock: long enough to see that nothing
// is sent, never used to wait for something that must happen.
constexpr int FewTicksMs = 300;

template <std::size_t N>
QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, qsizetype(N - 1)); // keeps embedded NUL bytes
}

// The window under test, with the default connection's refusal out of the
// way so that the next modal widget is the one the test opens.
struct Rig
{
    MessageBoxCatcher catcher;
    FMRemote window;
    QTemporaryDir dir;

    QTcpSocket *socket() { return FMRemoteProbe::socket(window); }
    QTimer *timer() { return FMRemoteProbe::timer(window); }
    QFile *logFile() { return FMRemoteProbe::logFile(window); }
};

void waitForStartup(Rig &rig)
{
    QTRY_VERIFY(!rig.catcher.boxes.isEmpty()
                || rig.socket()->state() == QAbstractSocket::ConnectedState);
    QVERIFY(rig.dir.isValid());
}

// Connects through the dialog, as the operator does, and waits until both
// ends see the connection.
void connectTo(Rig &rig, LoopbackServer &server)
{
    const int before = server.connections();
    connectThroughDialog(rig.window, QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(server.waitForClient(before + 1));
    QTRY_COMPARE(rig.socket()->state(), QAbstractSocket::ConnectedState);
}

} // namespace

class TestPlayback : public QObject
{
    Q_OBJECT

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
    QTest::newRow("CR-only line ends") << bytes("A\rB\r\rC\r") << 2
                                       << bytes("A B C\r\nA B C\r\n");
    QTest::newRow("last line without LF") << bytes("A\nB") << 3 << bytes("A\r\nB\r\nA\r\n");
    QTest::newRow("Latin-1 byte") << bytes("RT M\xE4rz\n") << 1 << bytes("RT M\xC3\xA4rz\r\n");
}

void TestPlayback::linesAsSent()
{
    QFETCH(QByteArray, log);
    QFETCH(int, ticks);
    QFETCH(QByteArray, sent);

    Rig rig;
    waitForStartup(rig);
    LoopbackServer server(LoopbackServer::DataPort);
    connectTo(rig, server);
    if (QTest::currentTestFailed())
        return;

    chooseLogFile(rig.window, writeFile(rig.dir, "log.txt", log));
    // Stopped before the event loop runs again: no tick has happened yet.
    FMRemoteProbe::ui(rig.window).actStop->trigger();
    QVERIFY(!rig.timer()->isActive());

    for (int i = 0; i < ticks; ++i)
        FMRemoteProbe::timeout(rig.window);
    // A line of our own marks the end of whatever the ticks sent.
    FMRemoteProbe::sendLine(rig.window, QStringLiteral("END"));
    QTRY_COMPARE(server.received, sent + "END\r\n");
}

void TestPlayback::loopsThroughTheFile()
{
    Rig rig;
    waitForStartup(rig);
    LoopbackServer server(LoopbackServer::DataPort);
    connectTo(rig, server);
    if (QTest::currentTestFailed())
        return;

    chooseLogFile(rig.window, writeFile(rig.dir, "log.txt", bytes("1\n2\n3\n")));
    QVERIFY(rig.timer()->isActive());
    QCOMPARE(rig.timer()->interval(), 60);

    QTRY_VERIFY(server.lines().size() >= 7);
    const QList<QByteArray> expected{"1", "2", "3", "1", "2", "3", "1"};
    QCOMPARE(server.lines().mid(0, 7), expected);
    QCOMPARE(rig.catcher.boxes.size(), 1); // only the refused default server
}

void TestPlayback::fillLevelAbove64Holds()
{
    Rig rig;
    waitForStartup(rig);
    LoopbackServer server(LoopbackServer::DataPort);
    connectTo(rig, server);
    if (QTest::currentTestFailed())
        return;

    server.write("FILL 65\r\n");
    QTRY_COMPARE(FMRemoteProbe::fillLevel(rig.window), 65);
    chooseLogFile(rig.window, writeFile(rig.dir, "log.txt", numberedLog("L", 10)));
    QVERIFY(rig.timer()->isActive());
    QTest::qWait(FewTicksMs);
    QCOMPARE(server.received, QByteArray());

    // 64 lets lines go, starting with the first one.
    server.write("FILL 64\r\n");
    QTRY_VERIFY(server.lines().size() >= 2);
    QCOMPARE(server.lines().mid(0, 2), numbered("L", 1, 2));

    // Full again right after line 3: nothing is read while held, so the
    // next report of 64 or less goes on with line 4.
    int heldAt = -1;
    whenLinesReceived(server, 3, [&]() {
        heldAt = int(server.lines().size());
        server.write("FILL 65\r\n");
    });
    QTRY_VERIFY(heldAt > 0);
    QTRY_COMPARE(FMRemoteProbe::fillLevel(rig.window), 65);
    QTest::qWait(FewTicksMs);
    QCOMPARE(server.lines().size(), heldAt);

    server.write("FILL 12\r\n");
    QTRY_VERIFY(server.lines().size() >= heldAt + 2);
    QCOMPARE(server.lines().mid(0, heldAt + 2), numbered("L", 1, heldAt + 2));
}

void TestPlayback::commandPortHoldsUntilDataPort()
{
    Rig rig;
    waitForStartup(rig);
    LoopbackServer commands(LoopbackServer::CommandPort);
    connectTo(rig, commands);
    if (QTest::currentTestFailed())
        return;

    chooseLogFile(rig.window, writeFile(rig.dir, "log.txt", numberedLog("L", 5)));
    QVERIFY(rig.logFile() && rig.logFile()->isOpen());
    QVERIFY(!rig.timer()->isActive());
    QTest::qWait(FewTicksMs);
    QCOMPARE(commands.received, QByteArray());

    LoopbackServer data(LoopbackServer::DataPort);
    connectTo(rig, data);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(rig.timer()->isActive());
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

    Rig rig;
    waitForStartup(rig);
    LoopbackServer server(LoopbackServer::DataPort);
    connectTo(rig, server);
    if (QTest::currentTestFailed())
        return;

    const QString first = writeFile(rig.dir, "a.txt", numberedLog("A", 10));
    const QString second =
        sameFile ? first : writeFile(rig.dir, "b.txt", numberedLog("B", 10));
    const char *secondPrefix = sameFile ? "A" : "B";

    chooseLogFile(rig.window, first);
    QFile *const file = rig.logFile();
    QTRY_VERIFY(server.lines().size() >= 2);
    // The first file goes on playing while the dialog is open.
    chooseLogFile(rig.window, second);
    QCOMPARE(rig.logFile(), file);
    QVERIFY(rig.timer()->isActive());

    QTRY_VERIFY(server.lines().size() >= 8);
    const QList<QByteArray> lines = server.lines().mid(0, 8);
    // k lines of the first file, then the second one from its first line.
    const qsizetype k = lines.indexOf(secondPrefix + QByteArray("1"), 1);
    QVERIFY2(k >= 2 && k <= 5, lines.join(' ').constData());
    QCOMPARE(lines.mid(0, k), numbered("A", 1, int(k)));
    QCOMPARE(lines.mid(k), numbered(secondPrefix, 1, int(8 - k)));
}

void TestPlayback::cancelledDialogChangesNothing()
{
    Rig rig;
    waitForStartup(rig);
    LoopbackServer server(LoopbackServer::DataPort);
    connectTo(rig, server);
    if (QTest::currentTestFailed())
        return;

    // Before any file: still no file and no path.
    cancelLogFile(rig.window);
    QCOMPARE(rig.logFile(), nullptr);
    QCOMPARE(FMRemoteProbe::logPath(rig.window), QString());

    const QString path = writeFile(rig.dir, "log.txt", numberedLog("L", 10));
    chooseLogFile(rig.window, path);
    QFile *const file = rig.logFile();
    QTRY_VERIFY(server.lines().size() >= 2);

    cancelLogFile(rig.window);
    QCOMPARE(rig.logFile(), file);
    QVERIFY(file->isOpen());
    QCOMPARE(FMRemoteProbe::logPath(rig.window), path);
    QVERIFY(rig.timer()->isActive());
    QTRY_VERIFY(server.lines().size() >= 6);
    QCOMPARE(server.lines().mid(0, 6), numbered("L", 1, 6));
}

void TestPlayback::stopThenReconnectResumes()
{
    Rig rig;
    waitForStartup(rig);
    LoopbackServer server(LoopbackServer::DataPort);
    connectTo(rig, server);
    if (QTest::currentTestFailed())
        return;

    chooseLogFile(rig.window, writeFile(rig.dir, "log.txt", numberedLog("L", 10)));
    whenLinesReceived(server, 3, [&]() { FMRemoteProbe::ui(rig.window).actStop->trigger(); });
    QTRY_VERIFY(!rig.timer()->isActive());
    QTest::qWait(FewTicksMs);
    QCOMPARE(server.lines(), numbered("L", 1, 3));

    connectTo(rig, server);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY(server.lines().size() >= 6);
    QCOMPARE(server.lines().mid(0, 6), numbered("L", 1, 6));
}

void TestPlayback::unopenableFileIsSilent()
{
    Rig rig;
    waitForStartup(rig);
    LoopbackServer server(LoopbackServer::DataPort);
    connectTo(rig, server);
    if (QTest::currentTestFailed())
        return;
    const auto boxes = rig.catcher.boxes.size();

    // The file is there when the dialog checks it and gone when the window
    // opens it.
    const QString missing = writeFile(rig.dir, "gone.txt", numberedLog("G", 3));
    onNextFileDialog([missing](QFileDialog *dialog) {
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                         [](const QString &path) { QFile::remove(path); });
        acceptFile(dialog, missing);
    });
    FMRemoteProbe::ui(rig.window).actLog->trigger();

    QCOMPARE(FMRemoteProbe::logPath(rig.window), missing);
    QVERIFY(rig.logFile());
    QVERIFY(!rig.logFile()->isOpen());
    QVERIFY(rig.timer()->isActive()); // the port rule holds all the same
    QTest::qWait(FewTicksMs);
    QCOMPARE(server.received, QByteArray());
    QCOMPARE(rig.catcher.boxes.size(), boxes);

    // The same file object then plays a file that opens.
    QFile *const file = rig.logFile();
    chooseLogFile(rig.window, writeFile(rig.dir, "log.txt", numberedLog("L", 5)));
    QCOMPARE(rig.logFile(), file);
    QTRY_VERIFY(server.lines().size() >= 2);
    QCOMPARE(server.lines().mid(0, 2), numbered("L", 1, 2));
}

// The server closes the connection in the middle of the log; ticks go on
// while the window is disconnected. After the operator reconnects the server
// has every line exactly once, in order.
void TestPlayback::droppedConnectionLosesNoLine()
{
    Rig rig;
    waitForStartup(rig);
    LoopbackServer server(LoopbackServer::DataPort);
    connectTo(rig, server);
    if (QTest::currentTestFailed())
        return;

    chooseLogFile(rig.window, writeFile(rig.dir, "log.txt", numberedLog("L", 12)));
    whenLinesReceived(server, 3, [&]() { server.dropClient(); });
    QTRY_COMPARE(rig.socket()->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(rig.timer()->isActive());
    QTest::qWait(FewTicksMs); // several ticks while disconnected
    QCOMPARE(server.lines(), numbered("L", 1, 3));

    connectTo(rig, server);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY(server.lines().size() >= 8);
    QCOMPARE(server.lines().mid(0, 8), numbered("L", 1, 8));
    QCOMPARE(server.connections(), 2);
    QCOMPARE(rig.catcher.boxes.size(), 1); // the server's close shows nothing
}

void TestPlayback::fileDialog()
{
    Rig rig;
    waitForStartup(rig);
    QDir(rig.dir.path()).mkdir("one");
    QDir(rig.dir.path()).mkdir("two");
    const QString first = writeFile(rig.dir, "one/first.txt", "A\n");
    const QString second = writeFile(rig.dir, "two/second.txt", "B\n");

    QString caption;
    bool forcedWidgetDialog = true;
    onNextFileDialog([&](QFileDialog *dialog) {
        caption = dialog->windowTitle();
        forcedWidgetDialog = dialog->testOption(QFileDialog::DontUseNativeDialog);
        acceptFile(dialog, first);
    });
    FMRemoteProbe::ui(rig.window).actLog->trigger();
    QCOMPARE(caption, QStringLiteral("RDS-Log"));
    QVERIFY(!forcedWidgetDialog);
    QCOMPARE(FMRemoteProbe::logPath(rig.window), first);
    QFile *const file = rig.logFile();
    QVERIFY(file);
    QCOMPARE(file->parent(), &rig.window);
    QCOMPARE(file->fileName(), first);
    // Raw bytes: read-only, no line-end translation.
    QCOMPARE(file->openMode(), QIODevice::OpenMode(QIODevice::ReadOnly));
    // Not connected to a data port: the timer stays off.
    QVERIFY(!rig.timer()->isActive());

    // The next dialog starts at the previous choice.
    QString startDir;
    QStringList preselected;
    onNextFileDialog([&](QFileDialog *dialog) {
        startDir = dialog->directory().absolutePath();
        preselected = dialog->selectedFiles();
        acceptFile(dialog, second);
    });
    FMRemoteProbe::ui(rig.window).actLog->trigger();
    QCOMPARE(startDir, QFileInfo(first).absolutePath());
    QCOMPARE(preselected, QStringList{first});
    QCOMPARE(rig.logFile(), file);
    QCOMPARE(file->fileName(), second);
    QVERIFY(file->isOpen());
    QCOMPARE(FMRemoteProbe::logPath(rig.window), second);
}

QTEST_MAIN(TestPlayback)
#include "tst_playback.moc"
