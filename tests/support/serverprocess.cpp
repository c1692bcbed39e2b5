// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "serverprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>

#include "processcontrol.h"
#include "testsupport.h"

ServerProcess::ServerProcess()
{
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardOutputFile(QProcess::nullDevice());
    ProcessControl::prepare(process);
}

ServerProcess::~ServerProcess()
{
    kill();
}

QString ServerProcess::program()
{
    return QStringLiteral(POLYBAND_SERVER_BINARY);
}

bool ServerProcess::start(const QStringList &options)
{
    // A port found free may be taken before the server binds it: try again.
    for (int attempt = 0; attempt < 10; ++attempt) {
        commandPortNumber = LoopbackServer::freePort(LoopbackServer::CommandPort);
        dataPortNumber = LoopbackServer::freePort(LoopbackServer::DataPort);
        errors.clear();
        process.setProgram(program());
        process.setArguments(
            QStringList{QStringLiteral("--quiet"), QStringLiteral("--command-port"),
                        QString::number(commandPortNumber), QStringLiteral("--data-port"),
                        QString::number(dataPortNumber), QStringLiteral("--stats"),
                        scratch.filePath(QStringLiteral("stats.json")),
                        QStringLiteral("--log-received"),
                        scratch.filePath(QStringLiteral("received.rds"))}
            + options);
        process.start();
        if (!process.waitForStarted(WaitTimeoutMs))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < WaitTimeoutMs) {
            if (errorOutput().contains("listening on"))
                return true;
            if (process.state() == QProcess::NotRunning)
                break;
            process.waitForReadyRead(50);
        }
        process.waitForFinished(1000);
        if (process.exitCode() != 3) // anything but "port in use" is final
            return false;
    }
    return false;
}

bool ServerProcess::stop()
{
    if (process.state() == QProcess::NotRunning)
        return false;
    if (!ProcessControl::requestStop(process, ProcessControl::StopRequest::Terminate)
        || !process.waitForFinished(WaitTimeoutMs))
        return false;
    errorOutput();
    QFile file(scratch.filePath(QStringLiteral("stats.json")));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    counters = QJsonDocument::fromJson(file.readAll()).object();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void ServerProcess::kill()
{
    ProcessControl::kill(process);
}

QList<QByteArray> ServerProcess::acceptedGroups() const
{
    QFile file(scratch.filePath(QStringLiteral("received.rds")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> groups = file.readAll().split('\n');
    if (!groups.isEmpty() && groups.constLast().isEmpty())
        groups.removeLast();
    return groups;
}

QByteArray ServerProcess::errorOutput()
{
    errors += process.readAllStandardError();
    return errors;
}
