// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "serversupport.h"

#include "logline.h"
#include "processcontrol.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

#include <cstring>

// glibc's counters of the heap, unless a sanitizer's allocator stands in
// for it.
#if defined(__SANITIZE_ADDRESS__)
#define SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33) && !defined(SANITIZER_ALLOCATOR)
#define HEAP_COUNTERS 1
#include <malloc.h>
#endif

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

LineClient::LineClient(QObject *parent) : QObject(parent)
{
    connect(&sock, &QTcpSocket::readyRead, this, [this]() {
        for (const LineFramer::Line &line : framer.feed(sock.readAll()))
            lines.append(line.text);
    });
}

bool LineClient::connectTo(quint16 port, int timeoutMs)
{
    sock.connectToHost(QHostAddress::LocalHost, port);
    QElapsedTimer clock;
    clock.start();
    while (sock.state() != QAbstractSocket::ConnectedState && clock.elapsed() < timeoutMs) {
        if (sock.state() == QAbstractSocket::UnconnectedState)
            return false;
        QTest::qWait(2);
    }
    return sock.state() == QAbstractSocket::ConnectedState;
}

void LineClient::send(const QByteArray &line)
{
    sock.write(line + "\r\n");
}

void LineClient::sendRaw(const QByteArray &bytes)
{
    sock.write(bytes);
}

bool LineClient::flush(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (sock.bytesToWrite() > 0 && clock.elapsed() < timeoutMs)
        QTest::qWait(2);
    return sock.bytesToWrite() == 0;
}

bool LineClient::endOutput()
{
    if (!flush())
        return false;
#ifdef Q_OS_WIN
    return ::shutdown(SOCKET(sock.socketDescriptor()), SD_SEND) == 0;
#else
    return ::shutdown(int(sock.socketDescriptor()), SHUT_WR) == 0;
#endif
}

int LineClient::waitFor(const std::function<bool(const QByteArray &)> &match, int from,
                        int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        for (int i = from; i < lines.size(); ++i) {
            if (match(lines.at(i)))
                return i;
        }
        if (clock.elapsed() >= timeoutMs)
            return -1;
        QTest::qWait(2);
    }
}

int LineClient::waitForPrefix(const QByteArray &prefix, int from, int timeoutMs)
{
    return waitFor([&](const QByteArray &line) { return line.startsWith(prefix); }, from,
                   timeoutMs);
}

QList<QByteArray> LineClient::ask(const QByteArray &command, int count, int timeoutMs)
{
    const int from = int(lines.size());
    send(command);
    QElapsedTimer clock;
    clock.start();
    while (lines.size() < from + count && clock.elapsed() < timeoutMs)
        QTest::qWait(2);
    return lines.mid(from);
}

QList<QByteArray> LineClient::linesWithPrefix(const QByteArray &prefix) const
{
    QList<QByteArray> found;
    for (const QByteArray &line : lines) {
        if (line.startsWith(prefix))
            found.append(line);
    }
    return found;
}

QList<RdsGroup> readGroups(const QString &path, bool *ok)
{
    QList<RdsGroup> groups;
    QFile file(path);
    bool good = file.open(QIODevice::ReadOnly);
    while (good && !file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        const std::optional<RdsGroup> group = LogLine::parseGroup(line);
        if (!group) {
            good = false;
            break;
        }
        groups.append(*group);
    }
    if (ok)
        *ok = good;
    return groups;
}

bool secondWordIsNumber(const QByteArray &line)
{
    const QList<QByteArray> words = line.simplified().split(' ');
    if (words.size() < 2)
        return false;
    bool ok = false;
    words.at(1).toInt(&ok);
    return ok;
}

RunningServer::~RunningServer()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(WaitTimeoutMs);
    }
}

bool RunningServer::start(const QStringList &arguments)
{
    process.setProgram(program);
    process.setArguments(QStringList{QStringLiteral("--command-port"), QStringLiteral("0"),
                                     QStringLiteral("--data-port"), QStringLiteral("0")}
                         + arguments);
    ProcessControl::prepare(process);
    process.start();
    if (!process.waitForStarted(WaitTimeoutMs))
        return false;
    static const QRegularExpression ready(
        QStringLiteral("listening on \\S+, command port (\\d+), data port (\\d+)"));
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < WaitTimeoutMs) {
        process.waitForReadyRead(100);
        errors += process.readAllStandardError();
        const QRegularExpressionMatch match = ready.match(QString::fromUtf8(errors));
        if (match.hasMatch()) {
            commandPort = quint16(match.captured(1).toUInt());
            dataPort = quint16(match.captured(2).toUInt());
            return true;
        }
        if (process.state() == QProcess::NotRunning)
            return false;
    }
    return false;
}

FinishedRun runServer(const QStringList &arguments, int timeoutMs, const QByteArray &input)
{
    QProcess process;
    process.start(QStringLiteral(POLYBAND_SERVER_BINARY), arguments);
    FinishedRun result;
    if (!process.waitForStarted(WaitTimeoutMs)) {
        result.err = "not started: " + process.errorString().toUtf8();
        return result;
    }
    process.write(input);
    process.closeWriteChannel();
    // waitForFinished() also returns false at once when its wait on the
    // process's handles fails, the process running on: the end is then
    // waited for in the event loop, which hears of it too. (Under Wine on
    // two loaded cores, a run of a few milliseconds once came back neither
    // finished nor timed out; err now says which step gave up.)
    if (!process.waitForFinished(timeoutMs) && process.state() != QProcess::NotRunning) {
        const QByteArray why = process.errorString().toUtf8();
        if (!QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; },
                             timeoutMs)) {
            process.kill();
            process.waitForFinished();
            result.err = "not finished in time: " + why;
            return result;
        }
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

qint64 heapBytesInUse()
{
#ifdef HEAP_COUNTERS
    const struct mallinfo2 info = mallinfo2();
    // The main arena's chunks in use and the blocks mapped on their own.
    return qint64(info.uordblks) + qint64(info.hblkhd);
#else
    return -1;
#endif
}

HeapWatchingBuffer::HeapWatchingBuffer(QByteArray *bytes, bool pipe)
    : QBuffer(bytes), sequential(pipe)
{
}

qint64 HeapWatchingBuffer::bytesAvailable() const
{
    if (!sequential)
        return QBuffer::bytesAvailable();
    return buffer().size() - consumed + QIODevice::bytesAvailable();
}

qint64 HeapWatchingBuffer::readData(char *data, qint64 maxSize)
{
    if (reads++ % 64 == 0)
        highest = qMax(highest, heapBytesInUse());
    if (!sequential)
        return QBuffer::readData(data, maxSize);
    const qint64 n = qMin(maxSize, qint64(buffer().size()) - consumed);
    if (n <= 0)
        return 0;
    std::memcpy(data, buffer().constData() + consumed, size_t(n));
    consumed += n;
    return n;
}
