// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The RDS log misbehaves: it is deleted, truncated or replaced while it
// plays, or the chosen path turns out to be no plain file at all. Watched
// from the server's side: what arrives, in which order, and that nothing
// is reported and the window goes on working.

#include <QtTest>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <thread>

#include "testsupport.h"

namespace {

// `count` lines of the endless playback of "<prefix>1" to "<prefix><length>".
QList<QByteArray> looped(const char *prefix, int length, int count)
{
    QList<QByteArray> lines;
    for (int i = 0; i < count; ++i)
        lines.append(prefix + QByteArray::number(i % length + 1));
    return lines;
}

enum class Change { Deleted, Truncated, Replaced };

// Chooses `path` in the file dialog; once the dialog has handed it over,
// and before the window opens it, `spoil` turns it into something else.
void chooseSpoiledFile(FMRemote &window, const QString &path, std::function<void()> spoil)
{
    onNextFileDialog([path, spoil](QFileDialog *dialog) {
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [spoil]() { spoil(); });
        acceptFile(dialog, path);
    });
    FMRemoteProbe::ui(window).actLog->trigger();
}

#ifndef Q_OS_WIN
// Opens a named pipe for writing after a delay unless cancelled first, so
// that a reader stuck in opening it gets free and the test can fail
// instead of hanging.
class PipeRescue
{
public:
    explicit PipeRescue(const QString &path) : pipe(QFile::encodeName(path))
    {
        worker = std::thread([this]() {
            for (int waited = 0; waited < WaitTimeoutMs && !cancelled; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (cancelled)
                return;
            const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                rescued = true;
                ::close(fd);
            }
        });
    }
    ~PipeRescue()
    {
        cancelled = true;
        worker.join();
    }
    std::atomic<bool> rescued{false};

private:
    QByteArray pipe;
    std::atomic<bool> cancelled{false};
    std::thread worker;
};
#else
// Another program that holds the file open for itself alone, as an editor
// or a recorder writing it may: no one else can open it meanwhile.
class ExclusiveHold
{
public:
    explicit ExclusiveHold(const QString &path)
        : handle(CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ, 0,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~ExclusiveHold()
    {
        if (held())
            CloseHandle(handle);
    }
    bool held() const { return handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle;
};
#endif

} // namespace

Q_DECLARE_METATYPE(Change)

class TestLogFaults : public RigTest
{
    Q_OBJECT

public:
    TestLogFaults() : RigTest(Rig::Hidden, LoopbackServer::DataPort) {}

private slots:
    void changedWhilePlaying_data();
    void changedWhilePlaying();
    void truncatedWhilePlaying();
    void notAPlainFile_data();
    void notAPlainFile();
};

void TestLogFaults::changedWhilePlaying_data()
{
    QTest::addColumn<Change>("change");
    QTest::newRow("deleted") << Change::Deleted;
    QTest::newRow("replaced by renaming another file over it") << Change::Replaced;
}

// The open file is what plays: deleting the path or renaming another file
// over it leaves the open file as it was, so the log goes on, loops, and
// loops again from the file's own first line (read anew from the disk
// after each rewind), never from the replacement. Windows refuses both
// while the console has the file open, and the log goes on the same way.
void TestLogFaults::changedWhilePlaying()
{
    QFETCH(Change, change);

    const QString path = rig->writeFile(QStringLiteral("log.txt"), numberedLog("L", 8));
    const QString other = rig->writeFile(QStringLiteral("other.txt"), numberedLog("R", 3));

    bool tried = false;
    bool changed = false;
    whenLinesReceived(*server, 3, [&]() {
        if (change == Change::Deleted) {
            changed = QFile::remove(path);
        } else {
#ifdef Q_OS_WIN
            changed = MoveFileExW(reinterpret_cast<const wchar_t *>(other.utf16()),
                                  reinterpret_cast<const wchar_t *>(path.utf16()),
                                  MOVEFILE_REPLACE_EXISTING);
#else
            changed = std::rename(QFile::encodeName(other).constData(),
                                  QFile::encodeName(path).constData())
                      == 0;
#endif
        }
        tried = true;
    });
    chooseLogFile(rig->window, path);
    QTRY_VERIFY(tried);
#ifdef Q_OS_WIN
    QVERIFY(!changed);
    QVERIFY(QFile::exists(path));
#else
    QVERIFY(changed);
    QCOMPARE(QFile::exists(path), change == Change::Replaced);
#endif

    QTRY_VERIFY(server->lines().size() >= 20);
    QCOMPARE(server->lines().mid(0, 20), looped("L", 8, 20));
    QVERIFY(rig->timer()->isActive());
    QCOMPARE(rig->catcher.boxes.size(), 0);
}

// Truncated in place, as `> log` does. What the file object had already
// read ahead still plays; then a tick finds the end, rewinds and finds the
// file empty, and the ticks send nothing until a writer fills it again,
// from where the new content starts.
void TestLogFaults::truncatedWhilePlaying()
{
    const QByteArray log = numberedLog("L", 8);
    const QString path = rig->writeFile(QStringLiteral("log.txt"), log);

    bool truncated = false;
    whenLinesReceived(*server, 3, [&]() { truncated = QFile(path).resize(0); });
    // How far the ticks have read before the one that rewinds.
    qint64 furthest = 0;
    QObject scope; // ends the connection below before the variables go
    // The clock may tick before the dialog has made the file (a slow
    // machine): there is nothing read yet then.
    connect(rig->timer(), &QTimer::timeout, &scope, [&]() {
        if (const QFile *file = rig->logFile())
            furthest = qMax(furthest, file->pos());
    });
    chooseLogFile(rig->window, path);
    QTRY_VERIFY(truncated);

    // Rewound, and nothing to read; what was read before has arrived.
    QTRY_COMPARE(rig->logFile()->pos(), qint64(0));
    QVERIFY(rig->logFile()->isOpen());
    const int before = linesRead(log, furthest);
    QVERIFY2(before >= 3 && before <= 8, qPrintable(QString::number(before)));
    QTRY_COMPARE(int(server->lines().size()), before);
    QCOMPARE(server->lines(), numbered("L", 1, before));
    QTest::qWait(FewTicksMs);
    QCOMPARE(int(server->lines().size()), before);
    QCOMPARE(rig->logFile()->pos(), qint64(0));

    QFile writer(path);
    QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Append));
    writer.write(numberedLog("N", 3));
    writer.close();
    QTRY_VERIFY(server->lines().size() >= before + 7);
    QCOMPARE(server->lines().mid(before, 7), looped("N", 3, 7));
    QCOMPARE(rig->catcher.boxes.size(), 0);
}

void TestLogFaults::notAPlainFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("directory") << QStringLiteral("directory");
    QTest::newRow("unreadable") << QStringLiteral("unreadable");
    QTest::newRow("named pipe without a writer") << QStringLiteral("pipe");
}

// The path is a plain file when the dialog takes it and something else
// when the window opens it. Nothing opens, nothing is sent, nothing is
// reported, and the window stays responsive: a named pipe is not waited
// on. The same file object then plays a real log.
void TestLogFaults::notAPlainFile()
{
    QFETCH(QString, kind);
#ifdef Q_OS_WIN
    if (kind == QLatin1String("pipe"))
        QSKIP("Windows keeps named pipes out of the file system");
#else
    if (kind == QLatin1String("unreadable") && ::geteuid() == 0)
        QSKIP("running as root: permission bits do not keep root from reading a file");
#endif

    const QString path = rig->writeFile(QStringLiteral("log.txt"), numberedLog("B", 5));

#ifdef Q_OS_WIN
    // Unreadable on Windows: another program holds it for itself alone.
    std::unique_ptr<ExclusiveHold> hold;
    chooseSpoiledFile(rig->window, path, [&]() {
        if (kind == QLatin1String("directory")) {
            QFile::remove(path);
            QDir().mkdir(path);
        } else {
            hold = std::make_unique<ExclusiveHold>(path);
            QVERIFY(hold->held());
        }
    });
#else
    const QByteArray native = QFile::encodeName(path);
    std::unique_ptr<PipeRescue> rescue;
    chooseSpoiledFile(rig->window, path, [&]() {
        if (kind == QLatin1String("directory")) {
            QFile::remove(path);
            QDir().mkdir(path);
        } else if (kind == QLatin1String("unreadable")) {
            QFile::setPermissions(path, QFileDevice::WriteOwner);
        } else {
            QFile::remove(path);
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
            rescue = std::make_unique<PipeRescue>(path);
        }
    });
    const bool rescued = rescue && rescue->rescued;
    rescue.reset();
    QVERIFY2(!rescued, "opening the named pipe waited for a writer");
#endif

    QCOMPARE(FMRemoteProbe::logPath(rig->window), path);
    QVERIFY(rig->logFile());
    QVERIFY(!rig->logFile()->isOpen());
    QVERIFY(rig->timer()->isActive()); // the port rule holds all the same
    QTest::qWait(FewTicksMs);
    QCOMPARE(server->received, QByteArray());
    QCOMPARE(rig->catcher.boxes.size(), 0);

    QFile *const file = rig->logFile();
    chooseLogFile(rig->window, rig->writeFile(QStringLiteral("good.txt"), numberedLog("G", 5)));
    QCOMPARE(rig->logFile(), file);
    QTRY_VERIFY(server->lines().size() >= 3);
    QCOMPARE(server->lines().mid(0, 3), numbered("G", 1, 3));
}

QTEST_MAIN(TestLogFaults)
#include "tst_logfaults.moc"
