// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef PEERSOCKET_H
#define PEERSOCKET_H

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

class QSocketNotifier;

// A connected TCP socket of the server, on the system's own calls. Unlike
// a QTcpSocket it keeps the two directions apart: a client's end of input
// (a half-close) is an event of its own after which replies still go out,
// the server chooses when to read and how much to hand to the system, and
// it closes without a reset by reading what the client sent first. It
// holds no buffers of its own.
class PeerSocket : public QObject
{
    Q_OBJECT
public:
    enum class Input {
        Data,    // bytes were appended
        Nothing, // none waiting now
        Ended,   // the peer ended its input; nothing more will come
        Failed,  // the connection failed (a reset); nothing more will come
    };

    // Takes over a connected, non-blocking descriptor.
    explicit PeerSocket(qintptr descriptor, QObject *parent = nullptr);
    ~PeerSocket() override;
    PeerSocket(const PeerSocket &) = delete;
    PeerSocket &operator=(const PeerSocket &) = delete;

    QHostAddress peerAddress() const { return address; }
    quint16 peerPort() const { return port; }
    qintptr descriptor() const { return fd; }
    bool isOpen() const { return fd != invalid; }

    // Appends up to max bytes the system holds from the peer.
    Input read(QByteArray *into, qint64 max);
    // Hands bytes to the system: how many it took (0: none fit now), or -1
    // when the connection can carry nothing more.
    qint64 write(const char *data, qint64 size);
    // Ends the server's output; the peer reads what was handed over, then
    // the end of the stream.
    void shutdownOutput();
    void close();
    // Ends the connection without a reset and deletes itself: hands over
    // lastBytes as the system takes them, ends the output, and reads and
    // throws away what the peer still sends until it closes its end or
    // lingerMs have passed. A close with input unread would reset the
    // connection, and the peer could lose what was handed over last.
    void closeGently(const QByteArray &lastBytes, int lingerMs);

    // readable() or writable() once each time it is asked for.
    void watchInput(bool on);
    void watchOutput(bool on);

    // Bytes from the peer the system holds, not read yet.
    qint64 bytesAvailable() const;
    // Bytes handed to the system so far.
    qint64 bytesHandedOver() const { return handedOver; }
    // Bytes the system has handed over and the peer has acknowledged, where
    // the system says (Linux); otherwise bytesHandedOver(). A peer that
    // reads, however slowly, makes it grow once its system opens its
    // receive window again.
    qint64 bytesAcknowledged() const;

signals:
    void readable();
    void writable();

private:
    void goOnClosing();

    static constexpr qintptr invalid = -1;
    qintptr fd;
    QHostAddress address;
    quint16 port = 0;
    QSocketNotifier *input = nullptr;
    QSocketNotifier *output = nullptr;
    qint64 handedOver = 0;
    QByteArray last; // closing: still to be handed over
    bool closing = false;
    bool outputEnded = false; // closing: shut down after the last bytes
    bool inputDone = false;   // closing: the peer has closed its end
};

// A listening port that accepts on its own and hands out the descriptors
// of the connections it accepted, for PeerSocket to take over. When
// accepting fails for want of descriptors (or of memory) it rests for a
// while instead of trying again at once: the connection waiting would
// make every pass of the event loop try, and fail, again.
class ListeningPort : public QTcpServer
{
    Q_OBJECT
public:
    explicit ListeningPort(QObject *parent = nullptr);

    // Listens, and takes over accepting from QTcpServer.
    bool open(const QHostAddress &address, quint16 port);
    void shut();
    // How long to rest after accepting failed (ms).
    void setRestMs(int ms) { restTimer.setInterval(ms); }

    // The next accepted descriptor, or -1.
    qintptr takeDescriptor();
    // Why accepting failed last.
    QString acceptErrorString() const { return acceptError; }

signals:
    void descriptorsWaiting();
    // Accepting failed; the port rests and then tries again.
    void acceptFailed();

private:
    void acceptWaiting();

    QSocketNotifier *notifier = nullptr;
    QTimer restTimer;
    QList<qintptr> waiting;
    QString acceptError;
};

#endif // PEERSOCKET_H
