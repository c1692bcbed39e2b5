// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QtTest>

#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif
#ifdef Q_OS_LINUX
#include <QDir>
#include <QMap>
#include <dirent.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>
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
    void statsOnAFullDisk_data();
    void statsOnAFullDisk();
    void clientsFitTheDescriptorLimit();
    void descriptorsRunOutAfterStart();
    void limitBelowWhatTheServerHolds();
    void encoderMakesTheSample();
    void playbackArrivesOnceInOrder();
    void playbackCountsRejections_data();
    void playbackCountsRejections();

private:
    // Shared by all tests of the class and deleted with it, so each test has to choose file names
    // of its own.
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
    // Port 0 lets the system pick a free port. The holder keeps listening until the test returns,
    // so the server cannot get that port.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    const Finished run = runToEnd({QStringLiteral("--command-port"),
                                   QString::number(holder.serverPort()),
                                   QStringLiteral("--data-port"), QStringLiteral("0")});
    // Code 3 stands apart from the 2 that badOptions() expects, so a caller can tell a busy port
    // from a wrong command line.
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
    // The hint is checked as well as the code, so the run must have ended with the message for a
    // wrong command line.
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

// Counters that do not reach the disk whole are an error (status 1, a
// message), and a stats file there already is left as it was. A file size
// limit stands in for a full disk (a write past it fails once SIGXFSZ is
// ignored), /dev/full for a device that takes nothing. A disk that is full
// from the start stops the run before it begins.
void TestServerProcess::statsOnAFullDisk_data()
{
    QTest::addColumn<bool>("decoding");   // --decode-mpx; otherwise serving for a second
    QTest::addColumn<bool>("device");     // to /dev/full; otherwise to a file
    QTest::addColumn<int>("limitBlocks"); // the file size limit in 512-byte blocks; -1: none
    QTest::addColumn<bool>("atStart");
    QTest::addColumn<QByteArray>("why");
    QTest::newRow("serving, a full device")
        << false << true << -1 << false << QByteArray("No space left on device");
    QTest::newRow("decoding, a full device")
        << true << true << -1 << false << QByteArray("No space left on device");
    QTest::newRow("serving, no room at the start")
        << false << false << 0 << true << QByteArray("File too large");
    QTest::newRow("decoding, no room at the start")
        << true << false << 0 << true << QByteArray("File too large");
    // Room for the check at the start, not for the 600 bytes of counters.
    QTest::newRow("serving, no room at the end")
        << false << false << 1 << false << QByteArray("File too large");
}

void TestServerProcess::statsOnAFullDisk()
{
#ifdef Q_OS_UNIX
    QFETCH(bool, decoding);
    QFETCH(bool, device);
    QFETCH(int, limitBlocks);
    QFETCH(bool, atStart);
    QFETCH(QByteArray, why);
    if (device && !QFileInfo(QStringLiteral("/dev/full")).exists())
        QSKIP("no /dev/full here");
    QStringList arguments;
    if (decoding) {
        const QString recording = scratch.filePath(QStringLiteral("full-disk.wav"));
        const Finished made = runToEnd({QStringLiteral("--modulate"),
                                        QStringLiteral(POLYBAND_SAMPLE_LOG),
                                        QStringLiteral("--mpx"), recording},
                                       60000);
        QCOMPARE(made.exitCode, 0);
        arguments = QStringList{QStringLiteral("--decode-mpx"), recording};
    } else {
        arguments = QStringList{QStringLiteral("--command-port"), QStringLiteral("0"),
                                QStringLiteral("--data-port"),    QStringLiteral("0"),
                                QStringLiteral("--duration"),     QStringLiteral("1")};
    }
    const QString stats = device ? QStringLiteral("/dev/full")
                                 : scratch.filePath(QStringLiteral("full.json"));
    const QByteArray before = "{ \"from\": \"the run before\" }\n";
    if (!device) {
        QFile old(stats);
        QVERIFY(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(old.write(before), before.size());
    }
    QProcess server;
    server.setChildProcessModifier([limitBlocks]() {
        if (limitBlocks < 0)
            return;
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{rlim_t(limitBlocks) * 512, rlim_t(limitBlocks) * 512};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    server.setStandardOutputFile(QProcess::nullDevice());
    server.start(QStringLiteral(POLYBAND_SERVER_BINARY),
                 arguments + QStringList{QStringLiteral("--stats"), stats});
    QVERIFY(server.waitForFinished(60000));
    const QByteArray err = server.readAllStandardError();
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 1);
    QVERIFY2(err.contains("cannot write " + stats.toUtf8() + ": " + why), err.constData());
    // Serving: whether it got as far as listening.
    if (!decoding)
        QVERIFY2(err.contains("listening") != atStart, err.constData());
    else if (atStart)
        QVERIFY2(!err.contains("groups"), err.constData());
    if (!device) {
        QFile old(stats);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), before);
    }
#else
    QSKIP("file size limits are a Unix matter");
#endif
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

namespace {

#ifdef Q_OS_LINUX
const QByteArray outOfDescriptors = "ERR busy: out of descriptors";
const QByteArray eventsReply = "EVENTS PS RT PI QUEUE CLOCK";
// Every wait below guards against a hang only: under an emulator on two
// loaded cores an answer takes a second or two, a port's rest included.
constexpr int hangGuardMs = 30000;

// The descriptors a process holds, by number, with what each refers to.
// Every entry of /proc/PID/fd counts: QDir's filters sort entries by what
// they point to and pass over those that name a regular file, and a test
// runner's log can be one, handed down through the test to the server
// (ctest's own log is number 3 in every test it runs).
QMap<int, QByteArray> descriptorsOf(qint64 pid)
{
    QMap<int, QByteArray> held;
    const QByteArray directory = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR *fds = ::opendir(directory.constData());
    if (!fds)
        return held;
    while (const dirent *entry = ::readdir(fds)) {
        bool isNumber = false;
        const int fd = QByteArray(entry->d_name).toInt(&isNumber);
        if (!isNumber)
            continue;
        QByteArray target(4096, '\0');
        const QByteArray link = directory + '/' + entry->d_name;
        const ssize_t length = ::readlink(link.constData(), target.data(), size_t(target.size()));
        held.insert(fd, target.left(length > 0 ? qsizetype(length) : 0));
    }
    ::closedir(fds);
    return held;
}

QString describe(const QMap<int, QByteArray> &descriptors)
{
    QStringList list;
    for (auto it = descriptors.cbegin(); it != descriptors.cend(); ++it)
        list.append(QStringLiteral("%1->%2").arg(it.key()).arg(QString::fromUtf8(it.value())));
    return list.join(u' ');
}

// A descriptor limit that leaves a process room for `room` more: a new
// descriptor takes the lowest free number, which must be below the limit,
// so the limit is the number of the free one after them.
rlim_t limitLeaving(qint64 pid, int room)
{
    const QMap<int, QByteArray> used = descriptorsOf(pid);
    int number = 0;
    for (int left = room;; ++number) {
        if (used.contains(number))
            continue;
        if (left-- == 0)
            return rlim_t(number);
    }
}

// Processor time a process has used, in clock ticks.
qint64 cpuTicksOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong(); // utime, stime
}

// Seconds a process's threads have run or waited for a processor to run
// on. A process that spins is never waiting for anything else, so this
// grows with the time that passes however loaded the machine is, where the
// processor time it gets would shrink with the load. Without the
// scheduler's figures (/proc/PID/task/*/schedstat): the processor time.
double busySecondsOf(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    double seconds = 0;
    bool known = false;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (!schedstat.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = schedstat.readAll().simplified().split(' ');
        if (fields.size() < 2)
            continue;
        // Nanoseconds on a processor, nanoseconds runnable and waiting.
        seconds += (fields.at(0).toDouble() + fields.at(1).toDouble()) / 1e9;
        known = true;
    }
    return known ? seconds : double(cpuTicksOf(pid)) / double(sysconf(_SC_CLK_TCK));
}

// UndefinedBehaviorSanitizer looks at an object's type the first time it
// meets the type at a place, through a pipe of its own: in a server left no
// descriptor to spare, the pipe cannot be had and the check reports a wrong
// type that is not there, which ends the server (a build with
// -fsanitize=undefined only). A server whose descriptors a test takes away
// runs with those reports of type checks suppressed; every other report
// still ends it. Without the sanitizer the setting does nothing.
bool suppressTypeChecks(QProcess &process, const QString &directory)
{
    const QString path = directory + QStringLiteral("/type-checks.supp");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write("vptr:*\n") < 0)
        return false;
    file.close();
    QByteArray options = qgetenv("UBSAN_OPTIONS");
    if (!options.isEmpty())
        options += ':';
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("UBSAN_OPTIONS"),
                       QString::fromUtf8(options) + QStringLiteral("suppressions=") + path);
    process.setProcessEnvironment(environment);
    return true;
}

// A new client's first answer to EVENTS: the reply, ERR busy, or nothing
// (empty) when the connection closed without one, none came, or giveUp()
// said to stop waiting.
QByteArray firstAnswer(LineClient &client, quint16 port,
                       const std::function<bool()> &giveUp = std::function<bool()>())
{
    // A refusal can come, and the connection end, before connecting is
    // seen to be done: the answer is looked for all the same.
    const bool connected = client.connectTo(port, hangGuardMs);
    if (connected)
        client.send("EVENTS");
    const auto answer = [&client]() {
        for (const QByteArray &line : std::as_const(client.lines)) {
            if (line.startsWith("EVENTS") || line.startsWith("ERR"))
                return line;
        }
        return QByteArray();
    };
    if (connected)
        (void)QTest::qWaitFor(
            [&]() {
                return !answer().isEmpty()
                       || client.socket().state() == QAbstractSocket::UnconnectedState
                       || (giveUp && giveUp());
            },
            hangGuardMs);
    return answer();
}
#endif

} // namespace

void TestServerProcess::descriptorsRunOutAfterStart()
{
#ifdef Q_OS_LINUX
    // The limit lowered under a running server (prlimit) to what it holds
    // and room for two: the clients that fit are served, the next ones are
    // told that it is busy instead of waiting, and once descriptors are free
    // again a new client is served.
    RunningServer server;
    QVERIFY(suppressTypeChecks(server.process, scratch.path()));
    QVERIFY2(server.start({}), server.errors.constData());
    const qint64 pid = server.process.processId();
    rlimit original{};
    QVERIFY(::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &original) == 0);
    const int before = int(descriptorsOf(pid).size());
    const rlimit lowered{limitLeaving(pid, 2), original.rlim_max};
    QVERIFY(::prlimit(pid_t(pid), RLIMIT_NOFILE, &lowered, nullptr) == 0);
    QByteArray log = server.errors;
    const auto state = [&]() {
        log += server.process.readAllStandardError();
        return QStringLiteral("limit %1; %2; %3")
            .arg(qulonglong(lowered.rlim_cur))
            .arg(describe(descriptorsOf(pid)), QString::fromUtf8(log));
    };

    // Two fit (a third, were one of the descriptors counted above held only
    // for a moment); the next is refused in words.
    std::vector<std::unique_ptr<LineClient>> held;
    QByteArray reply;
    while (held.size() < 4) {
        held.push_back(std::make_unique<LineClient>());
        reply = firstAnswer(*held.back(), server.commandPort);
        if (reply != eventsReply)
            break;
    }
    const int served = int(held.size()) - 1;
    QVERIFY2(reply == outOfDescriptors && served >= 1,
             qPrintable(QStringLiteral("\"%1\" after %2 served; %3")
                            .arg(QString::fromUtf8(reply))
                            .arg(served)
                            .arg(state())));

    // Refusals go on, one rest of the port apart, each connection closed.
    for (int i = 0; i < 3; ++i) {
        LineClient refused;
        QCOMPARE(firstAnswer(refused, server.commandPort), outOfDescriptors);
        QTRY_COMPARE_WITH_TIMEOUT(refused.socket().state(), QAbstractSocket::UnconnectedState,
                                  hangGuardMs);
    }

    // The clients served leave, and their descriptors are free again under
    // the same limit: once the server has let them go, a new client is
    // served (after the port's rest, at the latest).
    held.clear();
    QTRY_VERIFY2_WITH_TIMEOUT(descriptorsOf(pid).size() <= before, qPrintable(state()),
                              hangGuardMs);
    LineClient later;
    QCOMPARE(firstAnswer(later, server.commandPort), eventsReply);
    QVERIFY(::prlimit(pid_t(pid), RLIMIT_NOFILE, &original, nullptr) == 0);
#else
    QSKIP("descriptor limits lowered from outside are a Linux matter here");
#endif
}

void TestServerProcess::limitBelowWhatTheServerHolds()
{
#ifdef Q_OS_LINUX
    // The soft limit lowered below even the descriptors the server holds:
    // an event loop waiting on more descriptors than the limit fails at
    // once, again and again, so the server takes the limit back up to what
    // it holds. A client from before is still served, the server does not
    // spin, new clients are told that it is busy, the limit comes down
    // again as clients leave, and once it is raised again they are served.
    RunningServer server;
    QVERIFY(suppressTypeChecks(server.process, scratch.path()));
    QVERIFY2(server.start({}), server.errors.constData());
    const qint64 pid = server.process.processId();
    // A client from before, told the time every second of the server's.
    LineClient before;
    QVERIFY(before.connectTo(server.commandPort, hangGuardMs));
    QCOMPARE(before.ask("REG CLOCK", 1, hangGuardMs), QList<QByteArray>{"REG ok: CLOCK"});
    rlimit original{};
    QVERIFY(::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &original) == 0);
    const rlimit lowered{3, original.rlim_max}; // the standard streams' numbers
    QVERIFY(::prlimit(pid_t(pid), RLIMIT_NOFILE, &lowered, nullptr) == 0);
    QByteArray log = server.errors;
    const auto state = [&]() {
        log += server.process.readAllStandardError();
        return QStringLiteral("%1; %2").arg(describe(descriptorsOf(pid)),
                                            QString::fromUtf8(log.left(4096)));
    };
    // A loop whose waits fail says so on every turn: a megabyte of that is
    // enough to tell.
    const auto runningAway = [&]() {
        log += server.process.readAllStandardError();
        return log.size() > (1 << 20);
    };

    // What it keeps is the number of descriptors it holds: one held above
    // that number (handed down to it) leaves a place below for a client.
    std::vector<std::unique_ptr<LineClient>> fresh;
    QByteArray reply;
    while (fresh.size() < 4 && !runningAway()) {
        fresh.push_back(std::make_unique<LineClient>());
        reply = firstAnswer(*fresh.back(), server.commandPort, runningAway);
        if (reply != eventsReply)
            break;
    }
    QVERIFY2(reply == outOfDescriptors,
             qPrintable(QStringLiteral("\"%1\" (%2) after %3 served; %4")
                            .arg(QString::fromUtf8(reply), fresh.back()->socket().errorString())
                            .arg(fresh.size() - 1)
                            .arg(state())));
    const QString said = state();
    QVERIFY2(said.contains(QStringLiteral("the descriptor limit (3) is below the")),
             qPrintable(said));

    const int from = int(before.lines.size());
    before.send("EVENTS");
    QVERIFY2(before.waitFor([](const QByteArray &l) { return l == eventsReply; }, from, hangGuardMs)
                 >= 0,
             qPrintable(state()));
    // Three of the server's seconds: a server whose waits failed at once
    // would have been busy all along.
    const double busyBefore = busySecondsOf(pid);
    QElapsedTimer waited;
    waited.start();
    const qsizetype ticked = before.linesWithPrefix("EVT CLOCK").size();
    QTRY_VERIFY2_WITH_TIMEOUT(before.linesWithPrefix("EVT CLOCK").size() >= ticked + 3,
                              qPrintable(state()), hangGuardMs);
    const double share = (busySecondsOf(pid) - busyBefore)
                         / qMax(0.001, double(waited.elapsed()) / 1000.0);
    QVERIFY2(share < 0.5, qPrintable(QStringLiteral("busy %1 of the time").arg(share)));

    // As clients leave, the limit comes down with what the server holds,
    // towards what was set.
    const auto softLimit = [pid]() {
        rlimit now{};
        return ::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &now) == 0 ? now.rlim_cur : 0;
    };
    const rlim_t kept = softLimit();
    before.socket().abort();
    fresh.clear();
    QTRY_VERIFY2_WITH_TIMEOUT(softLimit() < kept
                                  && softLimit() == rlim_t(descriptorsOf(pid).size()),
                              qPrintable(QStringLiteral("limit %1, was %2; %3")
                                             .arg(qulonglong(softLimit()))
                                             .arg(qulonglong(kept))
                                             .arg(state())),
                              hangGuardMs);

    QVERIFY(::prlimit(pid_t(pid), RLIMIT_NOFILE, &original, nullptr) == 0);
    LineClient later;
    QCOMPARE(firstAnswer(later, server.commandPort), eventsReply);
#else
    QSKIP("descriptor limits lowered from outside are a Linux matter here");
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
    // Compared byte by byte, so letter case, spacing and line ends count too, unlike in a
    // comparison of parsed groups.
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
    QTest::addColumn<QStringList>("serverArguments");
    QTest::addColumn<int>("rejected");
    QTest::addColumn<int>("lost");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message"); // empty: none

    const QByteArray groups = "D3C2 0408 E0CD 504F\nD3C2 0409 E0CD 4F4C\nD3C2 040A 4241 4E44\n";
    QTest::newRow("every line rejected")
        << QByteArray("D3C2 0408 E0CD\n1234 5678 9ABC\n0000 0000 0000\n") << QStringList() << 3 << 0
        << 1 << QByteArray("the server rejected every line sent (3)");
    QTest::newRow("one of three rejected")
        << QByteArray("D3C2 0408 E0CD 504F\nD3C2 0408\nD3C2 0409 E0CD 4F4C\n") << QStringList() << 1
        << 0 << 0 << QByteArray();
    // A queue of two that does not move: the third group is lost.
    QTest::newRow("one of three lost")
        << groups
        << QStringList{QStringLiteral("--group-rate"), QStringLiteral("0"),
                       QStringLiteral("--queue-capacity"), QStringLiteral("2")}
        << 0 << 1 << 4 << QByteArray("1 groups lost to a full queue");
    QTest::newRow("clean") << groups << QStringList() << 0 << 0 << 0 << QByteArray();
}

void TestServerProcess::playbackCountsRejections()
{
    // The player tells a run that lost or had rejected lines from a clean
    // one, by its report and its exit status.
    QFETCH(QByteArray, log);
    QFETCH(QStringList, serverArguments);
    QFETCH(int, rejected);
    QFETCH(int, lost);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);
    const QString path = scratch.filePath(QStringLiteral("rejected.rds"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(log);
    file.close();
    const QString stats = scratch.filePath(QStringLiteral("rejected-stats.json"));
    ServerProcess server;
    QVERIFY2(server.start(QStringList{QStringLiteral("--quiet"), QStringLiteral("--stats"), stats}
                          + serverArguments),
             server.errors.constData());
    const Finished play = runToEnd({QStringLiteral("--play"), path, QStringLiteral("--data-port"),
                                    QString::number(server.dataPort), QStringLiteral("--loops"),
                                    QStringLiteral("1"), QStringLiteral("--interval"),
                                    QStringLiteral("1")});
    QCOMPARE(play.exitCode, exitCode);
    const QJsonObject report = QJsonDocument::fromJson(play.out).object();
    QCOMPARE(report.value("linesSent").toInt(), 3);
    QCOMPARE(report.value("rejected").toInt(), rejected);
    QCOMPARE(report.value("lost").toInt(), lost);
    if (message.isEmpty())
        QVERIFY2(play.err.isEmpty(), play.err.constData());
    else
        QVERIFY2(play.err.contains(message), play.err.constData());
    // The server counted the same, for the connection and in all.
    QVERIFY(server.stopAndWait(ProcessControl::StopRequest::Terminate));
    const QJsonObject json = readJson(stats);
    QCOMPARE(json.value("lost").toInt(), lost);
    QCOMPARE(json.value("rejected").toInt(), rejected);
    const QJsonObject record = json.value("connections").toArray().first().toObject();
    QCOMPARE(record.value("lost").toInt(), lost);
    QCOMPARE(record.value("rejected").toInt(), rejected);
}

QTEST_GUILESS_MAIN(TestServerProcess)
#include "tst_serverprocess.moc"
