// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "clientconnection.h"

#include "peersocket.h"

#include <utility>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

// Bytes taken from the socket at a time: enough for a turn's lines, small
// enough that what is cut and not yet served stays small.
constexpr qint64 readChunkSize = 4096;
// Input thrown away at a time while a client that was cut off closes.
constexpr qint64 discardChunkSize = 65536;
constexpr int discardChunksAtOnce = 16;
// Replies handed to the system at most at a time, one piece a pass of the
// event loop.
constexpr qsizetype flushChunkSize = 16384;

void keepAlive(qintptr fd)
{
    // A peer that vanished without a word (power cut, cable pulled) would
    // otherwise hold its place for good: nothing is ever sent to an idle
    // command client.
    const int on = 1;
#ifdef Q_OS_WIN
    const auto s = SOCKET(fd);
#else
    const int s = int(fd);
#endif
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char *>(&on), sizeof on);
#if defined(Q_OS_UNIX) && defined(TCP_KEEPIDLE) && defined(TCP_KEEPINTVL) && defined(TCP_KEEPCNT)
    // The system's default waits two hours before the first probe.
    const int idle = 60;
    const int interval = 10;
    const int probes = 6;
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
#endif
}

QByteArray seconds(int ms)
{
    return QByteArray::number(ms / 1000.0, 'g', 6) + " s";
}

} // namespace

ClientConnection::ClientConnection(int id, Kind kind, PeerSocket *peer, const Limits &clientLimits,
                                   QObject *parent)
    : QObject(parent),
      clientId(id),
      clientKind(kind),
      socket(peer),
      framer(clientLimits.maxLineLength),
      limits(clientLimits)
{
    socket->setParent(this);
    keepAlive(socket->descriptor());
    address = socket->peerAddress().toString();
    peerName = QStringLiteral("%1:%2").arg(address).arg(socket->peerPort());
    connect(socket, &PeerSocket::readable, this, &ClientConnection::onReadable);
    connect(socket, &PeerSocket::writable, this, &ClientConnection::flush);

    // Replies go to the system once a pass of the event loop, together.
    flushTimer.setSingleShot(true);
    flushTimer.setInterval(0);
    connect(&flushTimer, &QTimer::timeout, this, &ClientConnection::flush);
    stallTimer.setInterval(qBound(10, limits.writeStallMs / 4, 1000));
    connect(&stallTimer, &QTimer::timeout, this, &ClientConnection::checkStall);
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

ClientConnection::~ClientConnection() = default;

void ClientConnection::send(const QByteArray &line)
{
    if (gone)
        return;
    if (cutting || outputFailed) {
        ++counters.repliesDropped;
        return;
    }
    queue(line);
}

void ClientConnection::notify(const QByteArray &line)
{
    if (gone)
        return;
    // Input stops at the output limit, so only lines of the server's own
    // accord get this far beyond it: the client reads more slowly than
    // its events come.
    if (cutting || outputFailed || bytesWaiting() > 4 * limits.outputLimit) {
        ++counters.repliesDropped;
        return;
    }
    queue(line);
}

void ClientConnection::queue(const QByteArray &line)
{
    // Whole lines in pieces of about the size handed over at a time: no
    // piece is moved or copied again as the replies go out.
    if (outbox.empty() || outbox.back().size() + line.size() + 2 > flushChunkSize) {
        outbox.emplace_back();
        outbox.back().reserve(qMax(flushChunkSize, line.size() + 2));
    }
    outbox.back().append(line);
    outbox.back().append("\r\n", 2);
    waitingBytes += line.size() + 2;
    ++counters.linesOut;
    if (!flushTimer.isActive())
        flushTimer.start();
}

void ClientConnection::flush()
{
    if (gone || cutting || outputFailed)
        return;
    // What the client sent is read before anything is written to it: a
    // client that sent its lines and closed at once answers a write with a
    // reset, and its system throws away what it still held of them. Past
    // the output limit the replies go all the same (the client must read
    // them before the server reads on).
    if (!inputEnded && !blocked && !cutting && bytesWaiting() <= limits.outputLimit
        && socket->bytesAvailable() > 0) {
        inputReady = true;
        if (hasWork())
            emit workReady(this);
        return;
    }
    // A bounded piece a pass, as the lines are served in turns: one client's
    // backlog handed over whole would hold up every other client's reply.
    for (qsizetype handed = 0; !outbox.empty() && handed < flushChunkSize;) {
        const QByteArray &piece = outbox.front();
        const qint64 n = socket->write(piece.constData() + outboxAt, piece.size() - outboxAt);
        if (n < 0) {
            // The client is gone (a reset): what it sent is still read and
            // served, but nothing reaches it any more.
            outputFailed = true;
            dropWaiting();
            stallTimer.stop();
            finishIfDone();
            return;
        }
        if (n == 0)
            break;
        outboxAt += qsizetype(n);
        waitingBytes -= qsizetype(n);
        handed += qsizetype(n);
        if (outboxAt == piece.size()) {
            outbox.pop_front();
            outboxAt = 0;
        }
    }
    if (bytesWaiting() > 0) {
        socket->watchOutput(true);
        if (!stallTimer.isActive()) {
            lastProgress.start();
            lastAcknowledged = socket->bytesAcknowledged();
            stallTimer.start();
        }
    } else {
        stallTimer.stop();
    }
    if (blocked && bytesWaiting() <= limits.outputLimit / 2) {
        // The client reads: its input is taken again.
        blocked = false;
        if (hasWork())
            emit workReady(this);
        else
            updateLineTimer();
    }
    finishIfDone();
}

QByteArray ClientConnection::dropWaiting()
{
    // The end of a line the system has taken the beginning of still goes
    // out, or the next line would run on from it.
    QByteArray rest;
    // (A line never spans two pieces.)
    qint64 lines = 0;
    if (!outbox.empty()) {
        const QByteArray &front = outbox.front();
        if (outboxAt > 0 && front.at(outboxAt - 1) != '\n') {
            const qsizetype end = front.indexOf('\n', outboxAt);
            rest = front.mid(outboxAt, end < 0 ? -1 : end + 1 - outboxAt);
        }
        lines -= front.left(outboxAt + rest.size()).count('\n');
    }
    for (const QByteArray &piece : outbox)
        lines += piece.count('\n');
    counters.repliesDropped += lines;
    counters.linesOut -= lines;
    outbox.clear();
    outboxAt = 0;
    waitingBytes = 0;
    return rest;
}

void ClientConnection::checkStall()
{
    if (gone || cutting)
        return;
    // The client's system acknowledging more of what was handed over is
    // the client reading: its receive window opened again.
    const qint64 acknowledged = socket->bytesAcknowledged();
    if (acknowledged != lastAcknowledged) {
        lastAcknowledged = acknowledged;
        lastProgress.start();
        return;
    }
    if (lastProgress.elapsed() >= limits.writeStallMs)
        cutOff("closing: replies not read for " + seconds(limits.writeStallMs));
}

void ClientConnection::close()
{
    if (gone)
        return;
    discardInput();
    finish();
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
    received.clear();
    nextReceived = 0;
    // The replies still waiting are dropped, so the reason comes next; what
    // the system holds already goes out ahead of it. The socket closes on
    // its own from here, and the client's place is free at once.
    QByteArray last;
    if (!outputFailed) {
        last = dropWaiting() + LineFramer::frame("ERR " + why);
        ++counters.linesOut;
    }
    PeerSocket *closing = std::exchange(socket, nullptr);
    disconnect(closing, nullptr, this, nullptr);
    closing->setParent(parent());
    closing->closeGently(last, limits.lingerMs);
    // Not from inside a loop over the server's clients.
    QTimer::singleShot(0, this, &ClientConnection::finish);
}

bool ClientConnection::hasWork() const
{
    if (gone || cutting || (blocked && !outputFailed))
        return false;
    return nextReceived < received.size() || (inputReady && !inputEnded);
}

int ClientConnection::serve(int budget)
{
    int served = 0;
    while (served < budget && !gone && !cutting) {
        if (!blocked && bytesWaiting() > limits.outputLimit)
            blocked = true;
        if (blocked)
            break;
        if (nextReceived == received.size()) {
            received.clear();
            nextReceived = 0;
            if (!inputReady || inputEnded)
                break;
            readInput();
            continue;
        }
        const LineFramer::Line line = received.at(nextReceived++);
        ++counters.linesIn;
        if (line.overLong)
            ++counters.overLong;
        ++served;
        emit lineReceived(this, line);
    }
    if (!gone) {
        finishIfDone();
        updateLineTimer();
    }
    return served;
}

void ClientConnection::readInput()
{
    QByteArray bytes;
    switch (socket->read(&bytes, readChunkSize)) {
    case PeerSocket::Input::Data:
        counters.bytesIn += bytes.size();
        framer.feed(bytes.constData(), bytes.size(), received);
        return;
    case PeerSocket::Input::Nothing:
        inputReady = false;
        socket->watchInput(true);
        // Replies held back while input was waiting go now.
        if (bytesWaiting() > 0 && !flushTimer.isActive())
            flushTimer.start();
        return;
    case PeerSocket::Input::Failed:
        outputFailed = true;
        dropWaiting();
        stallTimer.stop();
        [[fallthrough]];
    case PeerSocket::Input::Ended:
        inputEnded = true;
        inputReady = false;
        lineTimer.stop();
        idleTimer.stop();
        // The end of the input ends a line begun.
        framer.feed("\n", 1, received);
        if (bytesWaiting() > 0 && !flushTimer.isActive())
            flushTimer.start();
        return;
    }
}

void ClientConnection::discardInput()
{
    if (gone || inputEnded || !socket)
        return;
    for (int i = 0; i < discardChunksAtOnce; ++i) {
        QByteArray scratch;
        if (socket->read(&scratch, discardChunkSize) != PeerSocket::Input::Data)
            return;
    }
}

void ClientConnection::onReadable()
{
    inputReady = true;
    if (limits.idleTimeoutMs > 0)
        idleTimer.start();
    if (hasWork())
        emit workReady(this);
}

void ClientConnection::finishIfDone()
{
    if (gone || cutting || !inputEnded)
        return;
    if (nextReceived < received.size())
        return; // lines still to be served, in their turns
    if (bytesWaiting() > 0 && !outputFailed)
        return; // replies still to go out
    if (!outputFailed && !outputShut) {
        socket->shutdownOutput();
        outputShut = true;
    }
    // Not from inside a loop over the server's clients.
    QTimer::singleShot(0, this, &ClientConnection::finish);
}

void ClientConnection::updateLineTimer()
{
    if (limits.lineTimeoutMs <= 0 || gone || cutting || inputEnded)
        return;
    // Only the client's own slowness counts: not the time its input waits
    // for its turn or for its replies to be read.
    if (!framer.midLine() || blocked)
        lineTimer.stop();
    else if (!lineTimer.isActive() && !hasWork())
        lineTimer.start();
}

void ClientConnection::finish()
{
    if (gone)
        return;
    gone = true;
    flushTimer.stop();
    stallTimer.stop();
    lineTimer.stop();
    idleTimer.stop();
    if (socket)
        socket->close();
    emit closed(this);
}
