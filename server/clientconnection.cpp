// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "clientconnection.h"

#include <QTcpSocket>
#include <QTimer>

namespace {

// Read at most this much per turn of the event loop, then let others run.
constexpr qint64 readPortionSize = 64 * 1024;
// How much the socket may buffer unread; beyond it TCP holds the sender back.
constexpr qint64 socketReadBuffer = 256 * 1024;

} // namespace

ClientConnection::ClientConnection(int id, Kind kind, QTcpSocket *peer, int maxLineLength,
                                   qint64 backlogLimit, QObject *parent)
    : QObject(parent),
      clientId(id),
      clientKind(kind),
      socket(peer),
      framer(maxLineLength),
      maxBacklog(backlogLimit)
{
    socket->setParent(this);
    socket->setReadBufferSize(socketReadBuffer);
    peerName = QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
    connect(socket, &QTcpSocket::readyRead, this, &ClientConnection::readPortion);
    connect(socket, &QTcpSocket::disconnected, this, &ClientConnection::drainAndClose);
    connect(socket, &QTcpSocket::errorOccurred, this, [this]() {
        if (this->socket->state() == QAbstractSocket::UnconnectedState)
            drainAndClose();
    });
}

void ClientConnection::send(const QByteArray &line)
{
    if (gone || socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (socket->bytesToWrite() + line.size() + 2 > maxBacklog) {
        ++counters.repliesDropped;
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

void ClientConnection::deliver(const QByteArray &bytes)
{
    counters.bytesIn += bytes.size();
    QList<LineFramer::Line> lines;
    framer.feed(bytes.constData(), bytes.size(), lines);
    for (const LineFramer::Line &line : lines) {
        ++counters.linesIn;
        if (line.overLong)
            ++counters.overLong;
        emit lineReceived(this, line);
    }
}

void ClientConnection::readPortion()
{
    readScheduled = false;
    if (gone)
        return;
    deliver(socket->read(readPortionSize));
    if (socket->bytesAvailable() > 0 && !readScheduled) {
        readScheduled = true;
        QTimer::singleShot(0, this, &ClientConnection::readPortion);
    }
}

void ClientConnection::drainAndClose()
{
    if (gone)
        return;
    // Whatever arrived before the end still counts.
    while (socket->bytesAvailable() > 0)
        deliver(socket->read(readPortionSize));
    gone = true;
    emit closed(this);
}
