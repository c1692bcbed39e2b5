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
    process.setProgram(QStringLiteral(POLYBAND_SERVER_BINARY));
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
    if (process.waitForStarted(WaitTimeoutMs)) {
        process.write(input);
        process.closeWriteChannel();
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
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
