// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "peersocket.h"

#include <QSocketNotifier>
#include <QTimer>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#endif
#endif

namespace {

#ifdef Q_OS_WIN
using Native = SOCKET;
bool wouldBlock()
{
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}
void closeNative(Native s)
{
    ::closesocket(s);
}
constexpr int sendFlags = 0;
#else
using Native = int;
bool wouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}
void closeNative(Native s)
{
    ::close(s);
}
#ifdef MSG_NOSIGNAL
constexpr int sendFlags = MSG_NOSIGNAL; // a peer gone must not raise SIGPIPE
#else
constexpr int sendFlags = 0;
#endif
#endif

Native native(qintptr fd)
{
    return Native(fd);
}

} // namespace

PeerSocket::PeerSocket(qintptr descriptor, QObject *parent) : QObject(parent), fd(descriptor)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(native(fd), reinterpret_cast<sockaddr *>(&peer), &length) == 0) {
        address = QHostAddress(reinterpret_cast<const sockaddr *>(&peer));
        if (peer.ss_family == AF_INET)
            port = ntohs(reinterpret_cast<const sockaddr_in *>(&peer)->sin_port);
        else if (peer.ss_family == AF_INET6)
            port = ntohs(reinterpret_cast<const sockaddr_in6 *>(&peer)->sin6_port);
    }
#if defined(Q_OS_DARWIN) || defined(Q_OS_FREEBSD)
    const int one = 1;
    ::setsockopt(native(fd), SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    input = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    input->setEnabled(false);
    connect(input, &QSocketNotifier::activated, this, [this]() {
        input->setEnabled(false);
        emit readable();
    });
    output = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    output->setEnabled(false);
    connect(output, &QSocketNotifier::activated, this, [this]() {
        output->setEnabled(false);
        emit writable();
    });
}

PeerSocket::~PeerSocket()
{
    close();
}

PeerSocket::Input PeerSocket::read(QByteArray *into, qint64 max)
{
    if (!isOpen())
        return Input::Failed;
    const qsizetype at = into->size();
    into->resize(at + qsizetype(max));
    const auto n = ::recv(native(fd), into->data() + at, int(max), 0);
    if (n > 0) {
        into->resize(at + qsizetype(n));
        return Input::Data;
    }
    into->resize(at);
    if (n == 0)
        return Input::Ended;
    return wouldBlock() ? Input::Nothing : Input::Failed;
}

qint64 PeerSocket::write(const char *data, qint64 size)
{
    if (!isOpen())
        return -1;
    if (size <= 0)
        return 0;
    const auto n = ::send(native(fd), data, int(qMin<qint64>(size, 1 << 30)), sendFlags);
    if (n >= 0) {
        handedOver += n;
        return n;
    }
    return wouldBlock() ? 0 : -1;
}

void PeerSocket::shutdownOutput()
{
    if (!isOpen())
        return;
#ifdef Q_OS_WIN
    ::shutdown(native(fd), SD_SEND);
#else
    ::shutdown(native(fd), SHUT_WR);
#endif
}

void PeerSocket::close()
{
    if (!isOpen())
        return;
    // The notifiers go before the descriptor they watch.
    delete input;
    input = nullptr;
    delete output;
    output = nullptr;
    closeNative(native(fd));
    fd = invalid;
}

void PeerSocket::closeGently(const QByteArray &lastBytes, int lingerMs)
{
    if (closing)
        return;
    closing = true;
    last = lastBytes;
    // Whoever watched the socket is done with it.
    disconnect(this, &PeerSocket::readable, nullptr, nullptr);
    disconnect(this, &PeerSocket::writable, nullptr, nullptr);
    connect(this, &PeerSocket::readable, this, &PeerSocket::goOnClosing);
    connect(this, &PeerSocket::writable, this, &PeerSocket::goOnClosing);
    QTimer::singleShot(lingerMs, this, [this]() {
        inputDone = true;
        close();
        deleteLater();
    });
    goOnClosing();
}

void PeerSocket::goOnClosing()
{
    if (!isOpen())
        return;
    while (!last.isEmpty()) {
        const qint64 n = write(last.constData(), last.size());
        if (n < 0) {
            last.clear();
            outputEnded = true; // nothing reaches the peer any more
        } else if (n == 0) {
            watchOutput(true);
            break;
        } else {
            last.remove(0, qsizetype(n));
        }
    }
    if (last.isEmpty() && !outputEnded) {
        shutdownOutput();
        outputEnded = true;
    }
    for (int chunk = 0; !inputDone && chunk < 16; ++chunk) {
        QByteArray scratch;
        const Input got = read(&scratch, 65536);
        if (got == Input::Nothing)
            break;
        if (got != Input::Data)
            inputDone = true;
    }
    if (inputDone && outputEnded) {
        close();
        deleteLater();
        return;
    }
    // An ended input stays readable: it is not watched again.
    watchInput(!inputDone);
}

void PeerSocket::watchInput(bool on)
{
    if (input && input->isEnabled() != on)
        input->setEnabled(on);
}

void PeerSocket::watchOutput(bool on)
{
    if (output && output->isEnabled() != on)
        output->setEnabled(on);
}

qint64 PeerSocket::bytesAvailable() const
{
    if (!isOpen())
        return 0;
#ifdef Q_OS_WIN
    u_long available = 0;
    if (::ioctlsocket(native(fd), FIONREAD, &available) != 0)
        return 0;
#else
    int available = 0;
    if (::ioctl(native(fd), FIONREAD, &available) != 0)
        return 0;
#endif
    return qint64(available);
}

qint64 PeerSocket::bytesAcknowledged() const
{
#if defined(Q_OS_LINUX) && defined(SIOCOUTQ)
    // What the system still holds: not sent, or sent and not acknowledged.
    int queued = 0;
    if (isOpen() && ::ioctl(native(fd), SIOCOUTQ, &queued) == 0)
        return handedOver - queued;
#endif
    return handedOver;
}

ListeningPort::ListeningPort(QObject *parent) : QTcpServer(parent)
{
    restTimer.setSingleShot(true);
    restTimer.setInterval(1000);
    connect(&restTimer, &QTimer::timeout, this, [this]() {
        if (notifier)
            notifier->setEnabled(true);
    });
}

bool ListeningPort::open(const QHostAddress &address, quint16 port)
{
    if (!listen(address, port))
        return false;
    // QTcpServer's own accepting would try again and again while it fails.
    pauseAccepting();
    notifier = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &ListeningPort::acceptWaiting);
    return true;
}

void ListeningPort::shut()
{
    restTimer.stop();
    delete notifier;
    notifier = nullptr;
    close();
    for (const qintptr descriptor : std::as_const(waiting))
        closeNative(native(descriptor));
    waiting.clear();
}

void ListeningPort::acceptWaiting()
{
    // A bounded number at a time, so that a burst of connections leaves
    // the clients already served their turns.
    for (int i = 0; i < 64; ++i) {
        const auto fd = ::accept(native(socketDescriptor()), nullptr, nullptr);
#ifdef Q_OS_WIN
        if (fd == INVALID_SOCKET) {
            const int error = WSAGetLastError();
            if (error == WSAEWOULDBLOCK)
                break;
            if (error == WSAECONNRESET || error == WSAEINTR)
                continue;
            acceptError = QStringLiteral("error %1").arg(error);
#else
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            acceptError = QString::fromLocal8Bit(std::strerror(errno));
#endif
            notifier->setEnabled(false);
            restTimer.start();
            emit acceptFailed();
            break;
        }
        // PeerSocket reads and writes without blocking, and a process this
        // one starts gets no copy of the connection: the copy would hold it
        // open after the server has closed it, or ended. (On Windows an
        // accepted socket is inheritable unless made otherwise.)
#ifdef Q_OS_WIN
        u_long on = 1;
        ::ioctlsocket(fd, FIONBIO, &on);
        ::SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
#else
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
#endif
        waiting.append(qintptr(fd));
    }
    if (!waiting.isEmpty())
        emit descriptorsWaiting();
}

qintptr ListeningPort::takeDescriptor()
{
    return waiting.isEmpty() ? qintptr(-1) : waiting.takeFirst();
}
