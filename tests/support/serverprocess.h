// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef SERVERPROCESS_H
#define SERVERPROCESS_H

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// The real polyband-server program on free loopback ports: a command port
// of 4000 or below and a data port above 4000, as the console tells them
// apart. It records every group it accepts and writes its counters when it
// is stopped.
class ServerProcess
{
public:
    ServerProcess();
    ~ServerProcess();

    // Starts the server with these extra options; false if it did not come up.
    bool start(const QStringList &options = {});
    // Stops it as the system does (SIGTERM; Ctrl+C on Windows) and reads its
    // counters; false if it did not stop cleanly.
    bool stop();
    // Ends it at once, as a crash would: no counters are written
    // (ProcessControl::kill).
    void kill();

    quint16 commandPort() const { return commandPortNumber; }
    quint16 dataPort() const { return dataPortNumber; }
    // For a test that holds the process (ProcessControl::hold) to hold its replies.
    qint64 processId() const { return process.processId(); }
    // The counters written on stop (received, sent, lost, rejected, underruns, ...).
    QJsonObject stats() const { return counters; }
    // Every group the server accepted into its queue, in arrival order.
    QList<QByteArray> acceptedGroups() const;
    // What the server wrote to standard error so far.
    QByteArray errorOutput();

    static QString program();

private:
    QProcess process;
    QTemporaryDir scratch;
    QByteArray errors;
    QJsonObject counters;
    quint16 commandPortNumber = 0;
    quint16 dataPortNumber = 0;
};

#endif // SERVERPROCESS_H
