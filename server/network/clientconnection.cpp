// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "clientconnection.h"

#include <QTcpSocket>

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

// Bytes taken from the socket at a time: enough for a turn's lines, small
// enough that what is cut and not yet served stays small.
constexpr qint64 readChunkSize = 4096;
// How much the socket may buffer unread; beyond it TCP holds the sender back.
constexpr qint64 socketReadBuffer = qint64(256) * 1024;
// A client cut off gets this long (at most its write stall time) to take
// its last line before the connection is dropped.
constexpr int cutGraceMs = 5000;

void keepAlive(QTcpSocket *socket)
{
    // A peer that vanished without a word (power cut, cable pulled) would
    // otherwise hold its place for good: nothing is ever sent to an idle
    // command client.
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#if defined(Q_OS_UNIX) && defined(TCP_KEEPIDLE) && defined(TCP_KEEPINTVL) && defined(TCP_KEEPCNT)
    // The system's default waits two hours before the first probe.
    const int fd = int(socket->socketDescriptor());
    const int idle = 60;
    const int interval = 10;
    const int probes = 6;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
#endif
}

QByteArray seconds(int ms)
{
    return QByteArray::number(ms / 1000.0, 'g', 6) + " s";
}

} // namespace

ClientConnection::ClientConnection(int id, Kind kind, QTcpSocket *peer, const Limits &clientLimits,
                                   QObject *parent)
    : QObject(parent),
      clientId(id),
      clientKind(kind),
      socket(peer),
      framer(clientLimits.maxLineLength),
      limits(clientLimits)
{
    socket->setParent(this);
    socket->setReadBufferSize(socketReadBuffer);
    keepAlive(socket);
    address = socket->peerAddress().toString();
    peerName = QStringLiteral("%1:%2").arg(address).arg(socket->peerPort());
    connect(socket, &QTcpSocket::readyRead, this, &ClientConnection::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &ClientConnection::onBytesWritten);
    connect(socket, &QTcpSocket::disconnected, this, &ClientConnection::onDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, [this]() {
        if (this->socket->state() == QAbstractSocket::UnconnectedState)
            onDisconnected();
    });

    stallTimer.setSingleShot(true);
    connect(&stallTimer, &QTimer::timeout, this, [this]() {
        cutOff("closing: replies not read for " + seconds(this->limits.writeStallMs));
    });
    lineTimer.setSingleShot(true);
    lineTimer.setInterval(limits.lineTimeoutMs);
    connect(&lineTimer, &QTimer::timeout, this, [this]() {
        cutOff("closing: line not ended within " + seconds(this->limits.lineTimeoutMs));
    });
    idleTimer.setSingleShot(true);
    idleTimer.setInterval(limits.idleTimeoutMs);
    connect(&idleTimer, &QTimer::timeout, this, [this]() {
        cutOff("closing: nothing received for " + seconds(this->limits.idleTimeoutMs));
    });
    if (limits.idleTimeoutMs > 0)
        idleTimer.start();
}

void ClientConnection::send(const QByteArray &line)
{
    if (cutting && !gone) {
        ++counters.repliesDropped;
        return;
    }
    if (gone || socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Input stops at the output limit, so only lines the server sends of
    // its own accord (events, fill levels) get this far beyond it: the
    // client has not read for a long time.
    if (socket->bytesToWrite() + line.size() + 2 > 4 * limits.outputLimit) {
        ++counters.repliesDropped;
        cutOff("closing: replies not read");
        return;
    }
    socket->write(LineFramer::frame(line));
    ++counters.linesOut;
}

void ClientConnection::close()
{
    if (!gone)
        socket->disconnectFromHost();
}

void ClientConnection::cutOff(const QByteArray &why)
{
    if (gone || cutting)
        return;
    cutting = true;
    reason = QString::fromUtf8(why);
    stallTimer.stop();
    lineTimer.stop();
    idleTimer.stop();
    // Not at once: this may run inside a loop over the server's clients.
    QTimer::singleShot(0, this, [this, why]() {
        if (gone)
            return;
        socket->write(LineFramer::frame("ERR " + why));
        socket->disconnectFromHost();
        if (!gone) {
            QTimer::singleShot(qMin(cutGraceMs, limits.writeStallMs), this, [this]() {
                if (gone)
                    return;
                socket->abort();
                finish();
            });
        }
    });
}

bool ClientConnection::hasWork() const
{
    if (gone || cutting || outputBlocked())
        return false;
    return nextReceived < received.size() || socket->bytesAvailable() > 0;
}

int ClientConnection::serve(int budget)
{
    int served = 0;
    while (served < budget && !gone && !cutting) {
        if (!ending && !blocked && socket->bytesToWrite() > limits.outputLimit) {
            blocked = true;
            stallTimer.start(limits.writeStallMs);
        }
        if (outputBlocked())
            break;
        if (nextReceived == received.size()) {
            received.clear();
            nextReceived = 0;
            const QByteArray bytes = socket->read(readChunkSize);
            if (bytes.isEmpty())
                break;
            counters.bytesIn += bytes.size();
            framer.feed(bytes.constData(), bytes.size(), received);
            continue;
        }
        const LineFramer::Line line = received.at(nextReceived++);
        ++counters.linesIn;
        if (line.overLong)
            ++counters.overLong;
        ++served;
        emit lineReceived(this, line);
    }
    if (ending && !cutting && !hasWork())
        finish();
    else
        updateLineTimer();
    return served;
}

void ClientConnection::updateLineTimer()
{
    if (limits.lineTimeoutMs <= 0 || gone || cutting)
        return;
    // Only the client's own slowness counts: not the time its input waits
    // for its turn or for its replies to be read.
    if (!framer.midLine() || outputBlocked())
        lineTimer.stop();
    else if (!lineTimer.isActive() && !hasWork())
        lineTimer.start();
}

void ClientConnection::onReadyRead()
{
    if (limits.idleTimeoutMs > 0 && !cutting)
        idleTimer.start();
    if (hasWork())
        emit workReady(this);
}

void ClientConnection::onBytesWritten()
{
    if (!blocked)
        return;
    if (socket->bytesToWrite() > limits.outputLimit / 2) {
        // The client reads: give it time for the rest.
        stallTimer.start(limits.writeStallMs);
        return;
    }
    blocked = false;
    stallTimer.stop();
    if (hasWork())
        emit workReady(this);
    else
        updateLineTimer();
}

void ClientConnection::onDisconnected()
{
    if (gone || ending)
        return;
    // Whatever arrived before the end still counts, in its turn; a client
    // cut off has had its say.
    ending = true;
    stallTimer.stop();
    lineTimer.stop();
    idleTimer.stop();
    if (cutting || !hasWork())
        finish();
    else
        emit workReady(this);
}

void ClientConnection::finish()
{
    if (gone)
        return;
    gone = true;
    stallTimer.stop();
    lineTimer.stop();
    idleTimer.stop();
    emit closed(this);
}
