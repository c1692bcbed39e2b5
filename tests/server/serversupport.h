// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef SERVERSUPPORT_H
#define SERVERSUPPORT_H

#include <QBuffer>
#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTcpSocket>

#include <functional>

#include "lineframer.h"
#include "rdsgroup.h"
#include "waits.h"

// A loopback client of the server that collects the lines it receives.
class LineClient : public QObject
{
    Q_OBJECT
public:
    explicit LineClient(QObject *parent = nullptr);

    bool connectTo(quint16 port, int timeoutMs = WaitTimeoutMs);
    // Writes the line plus CR LF.
    void send(const QByteArray &line);
    // Writes the bytes as they are.
    void sendRaw(const QByteArray &bytes);
    // Waits until everything written has left the socket.
    bool flush(int timeoutMs = WaitTimeoutMs);
    // Writes what is written, then ends the client's output only (a
    // half-close): the server can still answer.
    bool endOutput();

    QTcpSocket &socket() { return sock; }

    // Every line received, in order.
    QList<QByteArray> lines;
    // Waits for a received line (from index from on) that matches; returns
    // its index or -1.
    int waitFor(const std::function<bool(const QByteArray &)> &match, int from = 0,
                int timeoutMs = WaitTimeoutMs);
    int waitForPrefix(const QByteArray &prefix, int from = 0, int timeoutMs = WaitTimeoutMs);
    // Sends a command and returns the replies that arrive until one of them
    // starts with lastPrefix (or count lines came).
    QList<QByteArray> ask(const QByteArray &command, int count = 1, int timeoutMs = WaitTimeoutMs);
    // Lines received that start with prefix.
    QList<QByteArray> linesWithPrefix(const QByteArray &prefix) const;

private:
    QTcpSocket sock;
    LineFramer framer{100000};
};

// A polyband-server process on free ports; killed if it still runs at the
// end.
class RunningServer
{
public:
    ~RunningServer();
    // Starts it with --command-port 0 --data-port 0 and the arguments and
    // waits until it says where it listens.
    bool start(const QStringList &arguments);

    QString program = QStringLiteral(POLYBAND_SERVER_BINARY);
    QProcess process;
    QByteArray errors; // standard error up to the listening line
    quint16 commandPort = 0;
    quint16 dataPort = 0;
};

// polyband-server run to its end, with input on its standard input.
struct FinishedRun
{
    int exitCode = -1; // -1: did not finish in time, -2: crashed
    QByteArray out;
    QByteArray err;
};
FinishedRun runServer(const QStringList &arguments, int timeoutMs = WaitTimeoutMs,
                      const QByteArray &input = QByteArray());

QJsonObject readJson(const QString &path);

// The groups of a log file, one per non-empty line.
QList<RdsGroup> readGroups(const QString &path, bool *ok = nullptr);

// Bytes the allocator has handed out and not been given back (glibc's
// mallinfo2), for a bound on what a piece of work keeps; -1 where that
// cannot be told (another C library, or a sanitizer's allocator in place of
// glibc's).
qint64 heapBytesInUse();

// A buffer that notes, while it is read, the most heapBytesInUse() it saw:
// what a reader holds at its peak, sampled every 64 reads. Sequential, it
// stands for a pipe, which cannot be read twice.
class HeapWatchingBuffer : public QBuffer
{
public:
    explicit HeapWatchingBuffer(QByteArray *bytes, bool sequential = false);
    bool isSequential() const override { return sequential; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override { return bytesAvailable() == 0; }
    qint64 peak() const { return highest; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    bool sequential;
    qint64 highest = -1;
    int reads = 0;
    qint64 consumed = 0; // sequential: QIODevice keeps no position of its own
};

// The second word of a line read as a whole decimal 32-bit number, the way
// the console reads fill levels on a data port.
bool secondWordIsNumber(const QByteArray &line);

#endif // SERVERSUPPORT_H
