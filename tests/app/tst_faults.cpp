// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Faults of the server and the network, end to end: a server that closes in
// the middle of a line or vanishes during playback, connections that fail,
// floods, garbage, nonsense fill reports, and socket events that arrive
// while modal dialogs run their own event loops. Every test ends by showing
// that the console still works and that no log line was lost or repeated.

#include <QtTest>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#ifdef Q_OS_WIN
#include <windows.h>
#include <psapi.h>
#else
#include <malloc.h>
#include <unistd.h>
#endif

#include <functional>

#include "fmconnect.h"
#include "serverprocess.h"
#include "testsupport.h"

namespace {

// Fails inside the toolkit (a blank is no valid host name): no name server is asked.
const QString UnknownHost = QStringLiteral("no such host.invalid");

// The lines that start with prefix, in order: the log lines among commands.
QList<QByteArray> withPrefix(const QList<QByteArray> &lines, const char *prefix)
{
    QList<QByteArray> out;
    for (const QByteArray &line : lines) {
        if (line.startsWith(prefix))
            out.append(line);
    }
    return out;
}

// Resident memory of this process, in bytes; `trim` gives free heap back
// first where the allocator can be asked to (glibc).
qint64 residentBytes(bool trim)
{
#ifdef Q_OS_WIN
    Q_UNUSED(trim);
    PROCESS_MEMORY_COUNTERS counters = {};
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return qint64(counters.WorkingSetSize);
#else
    if (trim)
        malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
#endif
}

// Types a command and presses Enter, as the operator does.
void typeCommand(Rig &rig, const QString &command)
{
    QTest::keyClicks(rig.ui().run, command);
    QTest::keyClick(rig.ui().run, Qt::Key_Return);
}

// Received bytes cut into lines the simple way: at every NUL, CR or LF,
// empty pieces skipped, each piece decoded as UTF-8, and the characters that
// would break a line of the pane in two shown as U+FFFD. For input whose
// lines are all at most 1023 bytes long this is exactly what the pane must
// show, one line per line.
QStringList referenceLines(const QByteArray &bytes, int *longest)
{
    QStringList lines;
    *longest = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= bytes.size(); ++i) {
        const bool end = i == bytes.size();
        const char c = end ? '\0' : bytes.at(i);
        if (c != '\0' && c != '\r' && c != '\n')
            continue;
        if (!end || i > start) {
            *longest = qMax(*longest, int(i - start));
            QString line = QString::fromUtf8(bytes.constData() + start, i - start);
            for (QChar &ch : line) {
                if (ch == QChar(0x2028) || ch == QChar(0x2029) || ch == QChar(0xFDD0)
                    || ch == QChar(0xFDD1))
                    ch = QChar::ReplacementCharacter;
            }
            if (!line.isEmpty())
                lines.append(line);
        }
        start = i + 1;
    }
    return lines;
}

// Counts the message boxes that open, and those that open while the about
// dialog is on the screen: a box inside the about dialog's event loop.
class BoxWatcher : public QObject
{
public:
    BoxWatcher() { qApp->installEventFilter(this); }
    ~BoxWatcher() override { qApp->removeEventFilter(this); }
    int shown = 0;
    int overAbout = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->inherits("QMessageBox")) {
            ++shown;
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (w->objectName() == QLatin1String("AboutUI") && w->isVisible())
                    ++overAbout;
            }
        }
        return false;
    }
};

enum class Garbage { Uniform, TerminatorStorms, HighBytes, Nuls };

QByteArray makeGarbage(Garbage kind, int size, quint32 seed)
{
    QRandomGenerator random(seed);
    static const char terminators[] = {'\0', '\r', '\n'};
    QByteArray bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        switch (kind) {
        case Garbage::Uniform:
            bytes.append(char(random.bounded(256)));
            break;
        case Garbage::TerminatorStorms: {
            // Text of random bytes, then a storm of terminators of any kind.
            const int text = random.bounded(80);
            for (int i = 0; i < text; ++i)
                bytes.append(char(random.bounded(256)));
            const int storm = 1 + random.bounded(60);
            for (int i = 0; i < storm; ++i)
                bytes.append(terminators[random.bounded(3)]);
            break;
        }
        case Garbage::HighBytes:
            // Nothing but bytes of 0x80 and above (lone continuation bytes,
            // cut and overlong sequences, 0xFE/0xFF), now and then a line end.
            bytes.append(random.bounded(24) == 0 ? '\n' : char(0x80 + random.bounded(128)));
            break;
        case Garbage::Nuls:
            bytes.append('\0');
            break;
        }
    }
    bytes.truncate(size);
    return bytes;
}

} // namespace

Q_DECLARE_METATYPE(Garbage)

class TestFaults : public RigTest
{
    Q_OBJECT

public:
    TestFaults() : RigTest(Rig::Shown, LoopbackServer::DataPort) {}

protected:
    ServerChoice serverFor(const char *testFunction) const override;

private slots:
    void serverClosesMidLine();
    void serverVanishesDuringPlayback();
    void failedConnectionLeavesWindowUsable_data();
    void failedConnectionLeavesWindowUsable();
    void floodWithoutLineEnds();
    void binaryGarbage_data();
    void binaryGarbage();
    void malformedUtf8();
    void nonsenseFillReports_data();
    void nonsenseFillReports();
    void socketEventsDuringNestedDialogs_data();
    void socketEventsDuringNestedDialogs();
};

// Most faults happen on a data port while a log plays; the garbage comes to
// a command port, and the real server brings its own ports.
RigTest::ServerChoice TestFaults::serverFor(const char *testFunction) const
{
    if (qstrcmp(testFunction, "binaryGarbage") == 0 || qstrcmp(testFunction, "malformedUtf8") == 0)
        return {true, LoopbackServer::CommandPort};
    if (qstrcmp(testFunction, "serverVanishesDuringPlayback") == 0)
        return {false, LoopbackServer::DataPort};
    return RigTest::serverFor(testFunction);
}

// The server sends a burst of lines that ends in half a line and closes at
// once, during playback. Every complete line is shown, the fragment never
// is, and the first line of the next server arrives exactly as sent.
void TestFaults::serverClosesMidLine()
{
    LoopbackServer &first = *server;
    // Long enough not to come round to its start in the test.
    const QByteArray log = numberedLog("L", 5000);
    chooseLogFile(rig->window, rig->writeFile(QStringLiteral("log.txt"), log));
    QTRY_VERIFY(first.lines().size() >= 2);

    // More lines than one slice of the pane takes, so the close arrives
    // while most of them are still waiting. "FILL 1" is "FILL 10" cut off:
    // taken as a line it would release the held playback.
    QByteArray burst;
    QStringList expected;
    for (int i = 1; i <= 5000; ++i) {
        burst += "EVT RT burst " + QByteArray::number(i) + "\r\n";
        expected << QStringLiteral("EVT RT burst %1").arg(i);
    }
    burst += "FILL 70\r\nFILL 1";
    expected << QStringLiteral("FILL 70");
    // Right after a log line has arrived, with the clock held from the tick
    // that sent it until the console has seen the close: a tick between the
    // two would write a line into the closing connection, where no client
    // can know that it is lost.
    ClockHold clock(rig->window);
    afterTickReading(rig->window, rig->logFile()->pos() + 1, [&]() { clock.hold(); });
    QTRY_VERIFY(clock.holding());
    QTRY_COMPARE(int(first.lines().size()), linesRead(log, rig->logFile()->pos()));
    first.write(burst);
    first.dropClient();

    QTRY_COMPARE(rig->state(), QAbstractSocket::UnconnectedState);
    clock.release();
    QVERIFY(waitUntilConsumed(rig->window));
    QTRY_COMPARE(rig->paneLines().size(), expected.size());
    QCOMPARE(rig->paneLines(), expected);
    QCOMPARE(rig->fillLevel(), 70);
    QCOMPARE(FMRemoteProbe::rxLength(rig->window), 6); // "FILL 1" waits, unshown
    QCOMPARE(rig->boxes(), 0);
    const QList<QByteArray> toFirst = withPrefix(first.lines(), "L");
    QCOMPARE(toFirst, numbered("L", 1, int(toFirst.size())));

    // With the fragment in front, this would be "FILL 1FILL 20": no number,
    // so the playback would stay held.
    LoopbackServer second(LoopbackServer::DataPort);
    QVERIFY(rig->connectTo(second));
    second.write("FILL 20\r\n");
    QVERIFY(waitUntilConsumed(rig->window));
    QCOMPARE(rig->paneLines().mid(expected.size()), QStringList{QStringLiteral("FILL 20")});
    QCOMPARE(rig->fillLevel(), 20);

    typeCommand(*rig, QStringLiteral("STATUS"));
    QTRY_VERIFY(second.lines().contains("STATUS"));
    QTRY_VERIFY(withPrefix(second.lines(), "L").size() >= 3);
    const QList<QByteArray> all = toFirst + withPrefix(second.lines(), "L");
    QCOMPARE(all, numbered("L", 1, int(all.size())));
    QCOMPARE(rig->boxes(), 0);
}

// The real server is killed during playback, the operator starts another
// one and connects to it. Between them the two servers accept every line
// of the log exactly once, in order, and the second starts with the first
// line the first one did not get.
//
// The kill comes at a moment when the first server has accepted, and
// written to its record, every line the console handed to the connection,
// and the playback clock is held from then until the console has seen the
// connection close. At any other moment a line could sit unread in the
// dying server's socket or unwritten in its record buffer (it flushes once
// a second), or a tick could write a line into the dead connection before
// the console has seen it close: such a line is lost, and no client
// without acknowledgements can know. The console's own part is what this
// test holds it to: it reads no line once it knows the connection is down,
// and goes on with the next unsent line.
void TestFaults::serverVanishesDuringPlayback()
{

    // Groups of exactly 19 characters plus LF, all different.
    constexpr int LineBytes = 20;
    constexpr int Groups = 400;
    QList<QByteArray> groups;
    QByteArray log;
    for (int i = 0; i < Groups; ++i) {
        groups.append("D3C2 " + QByteArray::number(i, 16).toUpper().rightJustified(4, '0')
                      + " 0000 0000");
        log += groups.constLast() + '\n';
    }
    QCOMPARE(int(log.size()), Groups * LineBytes);

    ServerProcess first;
    QVERIFY2(first.start(), first.errorOutput().constData());
    QVERIFY(rig->connectTo(first.dataPort()));
    chooseLogFile(rig->window, rig->writeFile(QStringLiteral("groups.rds"), log));
    QVERIFY(rig->timer()->isActive());

    // Lines the console has read from the log (none is blank, so each was sent).
    auto linesRead = [this]() { return int(rig->logFile()->pos() / LineBytes); };
    int atNotice = -1;
    QObject scope; // ends the connections below before the variables go
    connect(rig->socket(), &QAbstractSocket::stateChanged, &scope,
            [&](QAbstractSocket::SocketState s) {
                if (s != QAbstractSocket::ConnectedState && atNotice < 0)
                    atNotice = linesRead();
            });

    // The record is flushed once a second, a tick comes every 60 ms: a
    // flush soon falls between a tick and the next one.
    ClockHold ticks(rig->window);
    QElapsedTimer clock;
    clock.start();
    int atKill = -1;
    while (atKill < 0 && clock.elapsed() < WaitTimeoutMs) {
        QTest::qWait(1);
        const int read = linesRead();
        if (read >= 10 && rig->socket()->bytesToWrite() == 0
            && first.acceptedGroups().size() == read) {
            ticks.hold();
            first.kill();
            atKill = read;
        }
    }
    QVERIFY2(atKill > 0, "the first server never had every line recorded");
    const QList<QByteArray> firstGroups = first.acceptedGroups();

    QTRY_COMPARE(rig->state(), QAbstractSocket::UnconnectedState);
    ticks.release();
    QCOMPARE(atNotice, atKill);
    QCOMPARE(rig->boxes(), 0); // a closed connection is not reported
    QVERIFY(rig->timer()->isActive());
    QTest::qWait(FewTicksMs); // ticks while nobody listens
    QCOMPARE(linesRead(), atKill);

    ServerProcess second;
    QVERIFY2(second.start(), second.errorOutput().constData());
    QVERIFY(rig->connectTo(second.dataPort()));
    QTRY_VERIFY(second.acceptedGroups().size() >= 10);
    FMRemoteProbe::ui(rig->window).actStop->trigger();
    const int total = linesRead();
    QTRY_VERIFY(rig->socket()->bytesToWrite() == 0);
    QTRY_COMPARE(int(second.acceptedGroups().size()), total - atKill);
    QVERIFY(second.stop());

    QCOMPARE(firstGroups, groups.mid(0, atKill));
    QCOMPARE(second.acceptedGroups(), groups.mid(atKill, total - atKill));
    QCOMPARE(second.stats().value(QStringLiteral("rejected")).toInt(), 0);
    QCOMPARE(second.stats().value(QStringLiteral("lost")).toInt(), 0);
    QCOMPARE(rig->boxes(), 0);
}

void TestFaults::failedConnectionLeavesWindowUsable_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("text");
    QTest::newRow("connection refused") << QStringLiteral("127.0.0.1") << RefusedText;
    QTest::newRow("host not found") << UnknownHost << HostNotFoundText;
}

// During playback the operator connects somewhere that fails. One box,
// and afterwards the window does everything it did before: it connects,
// shows lines, sends typed commands and goes on with the log where it
// stopped.
void TestFaults::failedConnectionLeavesWindowUsable()
{
    QFETCH(QString, host);
    QFETCH(QString, text);

    LoopbackServer &before = *server;
    chooseLogFile(rig->window, rig->writeFile(QStringLiteral("log.txt"), numberedLog("L", 60)));
    QTRY_VERIFY(before.lines().size() >= 3);

    connectThroughDialog(rig->window, host, LoopbackServer::freePort(LoopbackServer::DataPort));
    QTRY_COMPARE(rig->boxes(), 1);
    QCOMPARE(rig->catcher.boxes.first().text, text);
    QTRY_COMPARE(rig->state(), QAbstractSocket::UnconnectedState);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    const qint64 position = rig->logFile()->pos();
    QTest::qWait(FewTicksMs);
    QCOMPARE(rig->boxes(), 1);                 // one failure, one box
    QCOMPARE(rig->logFile()->pos(), position); // no line read meanwhile
    QVERIFY(rig->window.isEnabled());
    QCOMPARE(rig->window.windowTitle(), FMRemote::titleBase());
    QVERIFY(!rig->ui().run->isEnabled());

    LoopbackServer after(LoopbackServer::DataPort);
    QVERIFY(rig->connectTo(after));
    QCOMPARE(rig->window.windowTitle(), FMRemote::titleBase() + QStringLiteral(" - 127.0.0.1"));
    after.write("EVT PS POLYBAND\r\n");
    QVERIFY(waitUntilConsumed(rig->window));
    QCOMPARE(rig->paneLines().value(rig->paneLines().size() - 1),
             QStringLiteral("EVT PS POLYBAND"));
    typeCommand(*rig, QStringLiteral("STATUS"));
    QTRY_VERIFY(after.lines().contains("STATUS"));
    QCOMPARE(rig->ui().history->count(), 1);
    QTRY_VERIFY(withPrefix(after.lines(), "L").size() >= 3);
    const QList<QByteArray> all = withPrefix(before.lines(), "L") + withPrefix(after.lines(), "L");
    QCOMPARE(all, numbered("L", 1, int(all.size())));
    QCOMPARE(rig->boxes(), 1);
}

// A data port that sends tens of megabytes without a line end, while the
// log plays. Nothing of it is shown, the receive buffer never holds more
// than 1023 bytes between reads, memory does not follow the flood, and the
// playback clock goes on: the flood only ends once it has ticked three more
// times while it lasted (sending nothing while received data waits). After
// the flood's own end, the next line is shown exactly and playback goes on.
void TestFaults::floodWithoutLineEnds()
{
    constexpr qint64 MinFlood = qint64(20) * 1024 * 1024;
    constexpr qint64 MaxFlood = qint64(1024) * 1024 * 1024;

    LoopbackServer &loopback = *server;
    chooseLogFile(rig->window, rig->writeFile(QStringLiteral("log.txt"), numberedLog("L", 400)));
    QTRY_VERIFY(loopback.lines().size() >= 2);
    const qint64 residentBefore = residentBytes(true);

    int highestRx = 0;
    qint64 residentPeak = residentBefore;
    qint64 flooded = 0;
    bool finished = false;
    const int linesBefore = int(loopback.lines().size());
    int ticks = 0;
    QTcpSocket *peer = loopback.client();
    const QByteArray chunk(qsizetype(64) * 1024, 'x');
    QObject scope; // ends the connections below before the variables go

    // What the console may keep of the flood: its socket's read buffer, whose
    // bound holds the rest in the system.
    const qint64 readBound = rig->socket()->readBufferSize();
    QVERIFY(readBound > 0);
    qint64 highestHeld = 0;

    // Right after each receive pass of the window.
    auto sample = [&]() {
        highestRx = qMax(highestRx, FMRemoteProbe::rxLength(rig->window));
        highestHeld = qMax(highestHeld, rig->socket()->bytesAvailable());
    };
    connect(rig->socket(), &QTcpSocket::readyRead, &scope, sample);
    connect(FMRemoteProbe::drainTimer(rig->window), &QTimer::timeout, &scope, sample);
    connect(rig->timer(), &QTimer::timeout, &scope, [&]() { ++ticks; });

    // Keeps a few chunks on their way, never the whole flood in memory.
    auto pump = [&]() {
        while (!finished && peer->bytesToWrite() < 4 * chunk.size()) {
            if (flooded >= MinFlood && ticks >= 3) {
                // Where the old tail rule showed "xxx… 99" as a fill report.
                peer->write(" 99\r\nFILL 12\r\n");
                finished = true;
            } else if (flooded >= MaxFlood) {
                finished = true;
            } else {
                peer->write(chunk);
                flooded += chunk.size();
            }
        }
        residentPeak = qMax(residentPeak, residentBytes(false));
    };
    connect(peer, &QTcpSocket::bytesWritten, &scope, pump);
    pump();

    QTRY_VERIFY_WITH_TIMEOUT(finished, 120000);
    QVERIFY2(flooded < MaxFlood, "the playback clock stood still while the flood lasted");
    QTRY_COMPARE(peer->bytesToWrite(), qint64(0));
    QVERIFY(waitUntilConsumed(rig->window, 30000));
    QTRY_COMPARE(rig->paneLines(), QStringList{QStringLiteral("FILL 12")});
    QCOMPARE(rig->fillLevel(), 12);
    QVERIFY2(highestRx <= 1023, qPrintable(QString::number(highestRx)));
    QVERIFY2(highestHeld <= readBound, qPrintable(QString::number(highestHeld)));

    const qint64 residentAfter = residentBytes(true);
    qInfo("flood of %lld MB: resident memory %+.1f MB at the peak, %+.1f MB afterwards",
          flooded >> 20, (residentPeak - residentBefore) / 1048576.0,
          (residentAfter - residentBefore) / 1048576.0);
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps freed memory in quarantine: resident
    // memory says nothing about what the program holds.
#else
    // However fast the console reads, it keeps no more than its read buffer
    // and this side's few chunks on their way; the margin is the heap's and
    // the toolkit's own, not the flood's.
    constexpr qint64 Margin = qint64(4) * 1024 * 1024;
    QVERIFY2(residentPeak - residentBefore < readBound + 5 * chunk.size() + Margin,
             qPrintable(QString::number(residentPeak - residentBefore)));
    QVERIFY(residentAfter - residentBefore < MinFlood / 4);
#endif

    QTRY_VERIFY(loopback.lines().size() >= linesBefore + 5);
    QCOMPARE(loopback.lines(), numbered("L", 1, int(loopback.lines().size())));
    QCOMPARE(rig->boxes(), 0);
}

void TestFaults::binaryGarbage_data()
{
    QTest::addColumn<Garbage>("kind");
    QTest::newRow("uniform random bytes") << Garbage::Uniform;
    QTest::newRow("terminator storms") << Garbage::TerminatorStorms;
    QTest::newRow("bytes of 0x80 and above") << Garbage::HighBytes;
    QTest::newRow("NUL bytes only") << Garbage::Nuls;
}

// 256 KB of garbage in reads of random sizes, then a line end and a normal
// line. What the pane shows is exactly the garbage cut at its terminators,
// and the normal line comes last, whole.
void TestFaults::binaryGarbage()
{
    QFETCH(Garbage, kind);
    const QByteArray garbage = makeGarbage(kind, 256 * 1024, 7 + quint32(kind));
    int longest = 0;
    QStringList expected = referenceLines(garbage + '\n', &longest);
    QVERIFY2(longest <= 1023, "the garbage must hold no line the receiver may drop");
    expected << QStringLiteral("NORMAL LINE");

    LoopbackServer &loopback = *server;

    QRandomGenerator cuts(99);
    for (qsizetype at = 0; at < garbage.size();) {
        const qsizetype size = qMin<qsizetype>(1 + cuts.bounded(4096), garbage.size() - at);
        loopback.write(garbage.mid(at, size));
        at += size;
    }
    loopback.write("\nNORMAL LINE\r\n");
    QVERIFY(waitUntilConsumed(rig->window));

    const QStringList shown = rig->paneLines();
    QCOMPARE(shown.size(), expected.size());
    QCOMPARE(shown, expected);
    QCOMPARE(shown.constLast(), QStringLiteral("NORMAL LINE"));
    QCOMPARE(FMRemoteProbe::rxLength(rig->window), 0);
    QCOMPARE(rig->ui().registered->count(), 0);

    typeCommand(*rig, QStringLiteral("HELP"));
    QTRY_COMPARE(loopback.lines(), QList<QByteArray>{"HELP"});
    QCOMPARE(rig->boxes(), 0);
}

// Malformed UTF-8 is shown with U+FFFD for each byte that fits no sequence,
// and the text around it stays as it was.
void TestFaults::malformedUtf8()
{
    LoopbackServer &loopback = *server;

    loopback.write("A\xc3(B\n"           // lead byte without its continuation
                   "\x80x\xbf\n"         // lone continuation bytes
                   "\xfe\xff\n"          // bytes that never occur in UTF-8
                   "\xc0\xaf/\n"         // overlong form of '/'
                   "\xed\xa0\x80s\n"     // an encoded surrogate
                   "\xf4\x90\x80\x80!\n" // beyond U+10FFFF
                   "ok \xc3\xa4\n");     // and a good one
    QVERIFY(waitUntilConsumed(rig->window));
    const QChar bad(0xFFFD);
    const QStringList expected{
        QStringLiteral("A") + bad + QStringLiteral("(B"),
        bad + QStringLiteral("x") + bad,
        QString(2, bad),
        QString(2, bad) + QStringLiteral("/"),
        QString(3, bad) + QStringLiteral("s"),
        QString(4, bad) + QStringLiteral("!"),
        QStringLiteral("ok \u00e4"),
    };
    QCOMPARE(rig->paneLines(), expected);
}

void TestFaults::nonsenseFillReports_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::newRow("not a number") << QByteArray("FILL abc");
    QTest::newRow("above the 32-bit range") << QByteArray("FILL 99999999999");
    QTest::newRow("below the 32-bit range") << QByteArray("FILL -99999999999");
    QTest::newRow("number with a tail") << QByteArray("FILL 10abc");
    QTest::newRow("hexadecimal") << QByteArray("FILL 0x0A");
    QTest::newRow("fraction") << QByteArray("FILL 10.5");
    QTest::newRow("fullwidth digits") << QByteArray("FILL \xef\xbc\x91\xef\xbc\x90");
    QTest::newRow("single word") << QByteArray("FILL");
    QTest::newRow("error reply") << QByteArray("ERR rejected: not four hexadecimal blocks");
}

// Whatever the data port sends that is not a whole 32-bit decimal number
// leaves the flow control as it was: a held playback stays held, a running
// one keeps running, and a real report still works afterwards.
void TestFaults::nonsenseFillReports()
{
    QFETCH(QByteArray, report);

    LoopbackServer &loopback = *server;

    // Held right after line 2: the clock is held from the tick that read
    // it until the full queue's report is in, so that no tick comes between.
    const QByteArray log = numberedLog("L", 60);
    chooseLogFile(rig->window, rig->writeFile(QStringLiteral("log.txt"), log));
    ClockHold clock(rig->window);
    afterTickReading(rig->window, endOfLines(log, 2), [&]() { clock.hold(); });
    QTRY_VERIFY(clock.holding());
    const qsizetype held = 2;
    QTRY_COMPARE(loopback.lines().size(), held);
    loopback.write("FILL 65\r\n");
    QTRY_COMPARE(rig->fillLevel(), 65);
    QVERIFY(waitUntilConsumed(rig->window));
    clock.release();

    loopback.write(report + "\r\n");
    QVERIFY(waitUntilConsumed(rig->window));
    QCOMPARE(rig->paneLines().constLast(), QString::fromUtf8(report)); // shown all the same
    QCOMPARE(rig->fillLevel(), 65);
    QTest::qWait(FewTicksMs);
    QCOMPARE(loopback.lines().size(), held);

    // A real report releases it, with the next unread line.
    loopback.write("FILL 10\r\n");
    QTRY_VERIFY(loopback.lines().size() >= held + 2);
    QCOMPARE(rig->fillLevel(), 10);

    // Running, the same report does not stop it.
    loopback.write(report + "\r\n");
    QVERIFY(waitUntilConsumed(rig->window));
    QCOMPARE(rig->fillLevel(), 10);
    const qsizetype running = loopback.lines().size();
    QTRY_VERIFY(loopback.lines().size() >= running + 2);
    QCOMPARE(loopback.lines(), numbered("L", 1, int(loopback.lines().size())));
    QCOMPARE(rig->boxes(), 0);
}

void TestFaults::socketEventsDuringNestedDialogs_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("text");
    QTest::newRow("connection refused") << QStringLiteral("localhost") << RefusedText;
    QTest::newRow("host not found") << UnknownHost << HostNotFoundText;
}

// Modal dialogs run event loops of their own, and the connection lives on
// inside them. The operator, with a log playing, opens the connection
// dialog and takes a while over it: meanwhile the server reports a full
// queue, then room again, and then goes away. The operator types another
// server and accepts, and at once opens the about dialog. The attempt
// fails while the about dialog is open: its box comes up on top of it, one
// level deeper. The operator closes the box, then the about dialog, and
// connects to a working server: the log goes on where it stopped.
void TestFaults::socketEventsDuringNestedDialogs()
{
    QFETCH(QString, host);
    QFETCH(QString, text);

    LoopbackServer &first = *server;
    // Long enough not to come round to its start in the test.
    const QByteArray log = numberedLog("L", 5000);
    chooseLogFile(rig->window, rig->writeFile(QStringLiteral("log.txt"), log));
    QTRY_VERIFY(first.lines().size() >= 3);

    // Inside the connection dialog. The QTRY macros cannot return from
    // here, so every check records its outcome and the dialog always closes.
    QStringList failed;
    auto check = [&failed](bool ok, const char *what) {
        if (!ok)
            failed << QString::fromLatin1(what);
    };
    const quint16 failingPort = LoopbackServer::freePort(LoopbackServer::DataPort);
    bool sawDialog = false;
    onNextModal(
        [&](QWidget *modal) {
            sawDialog = true;
            first.write("FILL 70\r\n");
            check(spinUntil([&] { return rig->fillLevel() == 70; }), "full queue seen");
            check(waitUntilConsumed(rig->window), "full queue report consumed");
            // A line a tick sent before the report came in may still be on
            // its way.
            check(spinUntil([&] {
                      return first.lines().size() == linesRead(log, rig->logFile()->pos());
                  }),
                  "every line read has arrived");
            const qsizetype held = first.lines().size();
            QTest::qWait(FewTicksMs);
            check(first.lines().size() == held, "held while the queue is full");
            first.write("FILL 20\r\n");
            check(spinUntil([&] { return first.lines().size() >= held + 2; }), "plays on");
            // Right after a line, with the clock held until the window has
            // seen the close, so that no tick writes into the closing
            // connection.
            ClockHold clock(rig->window);
            afterTickReading(rig->window, rig->logFile()->pos() + 1, [&] { clock.hold(); });
            check(spinUntil([&] { return clock.holding(); }), "a line read");
            check(spinUntil([&] {
                      return first.lines().size() == linesRead(log, rig->logFile()->pos());
                  }),
                  "every line read has arrived");
            first.dropClient();
            check(spinUntil([&] { return rig->state() == QAbstractSocket::UnconnectedState; }),
                  "connection gone");
            clock.release();
            const qint64 position = rig->logFile()->pos();
            QTest::qWait(FewTicksMs);
            check(rig->logFile()->pos() == position, "no line read while disconnected");
            check(rig->boxes() == 0, "no box for the server's close");
            check(!rig->ui().run->isEnabled(), "command line disabled");

            auto *dialog = static_cast<FMConnect *>(modal);
            dialog->ui.host->setText(host);
            dialog->ui.port->setValue(failingPort);
            dialog->accept();
        },
        "FMConnect");
    FMRemoteProbe::onConnect(rig->window);
    QVERIFY(sawDialog);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QStringLiteral(", "))));
    QCOMPARE(FMRemoteProbe::port(rig->window), quint32(failingPort));
    // The attempt is under way; its outcome has not been delivered yet.
    QCOMPARE(rig->boxes(), 0);

    // The about dialog, found by its form's name: a box may be on top of it
    // before the test gets to look.
    bool sawAbout = false;
    QTimer findAbout;
    findAbout.setInterval(5);
    connect(&findAbout, &QTimer::timeout, [&]() {
        QWidget *about = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("AboutUI") && w->isVisible())
                about = w;
        }
        if (!about)
            return;
        findAbout.stop();
        sawAbout = true;
        check(spinUntil([&] { return rig->boxes() == 1; }), "the failure's box");
        check(spinUntil([about] { return QApplication::activeModalWidget() == about; }),
              "back in the about dialog");
        check(rig->state() == QAbstractSocket::UnconnectedState, "still unconnected");
        const qint64 position = rig->logFile()->pos();
        QTest::qWait(FewTicksMs);
        check(rig->logFile()->pos() == position, "no line read in the about dialog");
        static_cast<QDialog *>(about)->reject();
    });
    BoxWatcher watcher;
    findAbout.start();
    FMRemoteProbe::about(rig->window);
    findAbout.stop();
    QVERIFY(sawAbout);
    QCOMPARE(watcher.shown, 1);
    QCOMPARE(watcher.overAbout, 1);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QStringLiteral(", "))));
    QCOMPARE(rig->boxes(), 1);
    QCOMPARE(rig->catcher.boxes.first().text, text);

    LoopbackServer second(LoopbackServer::DataPort);
    QVERIFY(rig->connectTo(second));
    QTRY_VERIFY(second.lines().size() >= 3);
    const QList<QByteArray> all = first.lines() + second.lines();
    QCOMPARE(all, numbered("L", 1, int(all.size())));
    QCOMPARE(rig->boxes(), 1);
    QCOMPARE(rig->paneLines(), (QStringList{QStringLiteral("FILL 70"), QStringLiteral("FILL 20")}));
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
