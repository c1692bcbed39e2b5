// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef CLIENTCONNECTION_H
#define CLIENTCONNECTION_H

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <deque>

#include "lineframer.h"

class PeerSocket;

// One client of the server on either port: its socket, its line framing,
// the replies waiting for it and its counters. Lines are taken from the
// client only when the server asks (serve()), a few at a time, so that the
// server can go round its clients in turn. While more replies wait for the
// client than the output limit, its input is left unread and TCP holds it
// back: a client that reads, however slowly, gets every reply. One that
// takes nothing for the stall time is cut off. A client that ends its
// input has every line it sent before answered, then the connection ends.
class ClientConnection : public QObject
{
    Q_OBJECT
public:
    enum Kind { Command, Data };

    struct Limits
    {
        int maxLineLength = 1000;
        // Bytes of replies waiting for the client beyond which its input
        // is no longer read.
        qint64 outputLimit = qint64(256) * 1024;
        // Replies waiting and nothing of them taken by the client for this
        // long: cut off (ms).
        int writeStallMs = 30000;
        // A line begun and not ended for this long: cut off (ms, 0: never).
        int lineTimeoutMs = 30000;
        // Nothing at all received for this long: cut off (ms, 0: never).
        int idleTimeoutMs = 0;
        // After cutting off: how long the last line may take to go out and
        // the client to close its end, before the server closes its own.
        int lingerMs = 30000;
    };

    struct Counters
    {
        qint64 bytesIn = 0;
        qint64 linesIn = 0;
        qint64 accepted = 0; // data: groups queued
        qint64 rejected = 0; // data: lines that are no group
        qint64 lost = 0;     // data: groups that found the queue full
        qint64 ignored = 0;  // data: header, comment, title and RDS2 lines
        qint64 partial = 0;  // data: group lines with blocks missing
        qint64 overLong = 0;
        qint64 linesOut = 0;
        // Not sent: the client was cut off or gone, or, for events and fill
        // reports, too far behind.
        qint64 repliesDropped = 0;
    };

    // Takes ownership of socket.
    ClientConnection(int id, Kind kind, PeerSocket *peer, const Limits &clientLimits,
                     QObject *parent = nullptr);
    ~ClientConnection() override;

    int id() const { return clientId; }
    Kind kind() const { return clientKind; }
    QString peer() const { return peerName; }
    QString peerAddress() const { return address; }
    bool isOpen() const { return !gone; }
    // Why the server cut the client off; empty when it was not.
    QString cutReason() const { return reason; }

    // Queues a reply to one of the client's lines (CR LF is appended).
    void send(const QByteArray &line);
    // Queues a line the server sends of its own accord (an event, a fill
    // report); dropped, and counted, while replies pile up far beyond the
    // output limit.
    void notify(const QByteArray &line);
    // Ends the connection at once (the server stops).
    void close();
    // Ends the connection with "ERR <why>" as its last line: what still
    // waits for the client is dropped, and counted, first.
    void cutOff(const QByteArray &why);

    // Hands up to budget received lines to lineReceived; returns how many.
    int serve(int budget);
    // Whether serve() would deliver a line now.
    bool hasWork() const;
    // Bytes of replies waiting to be handed to the system.
    qint64 bytesWaiting() const { return waitingBytes; }

    Counters counters;
    qint64 connectedAtMs = 0; // server uptime when the client came
    QSet<QString> events;     // registered events (command clients)
    // Data clients: whether a group line has come yet, and the text lines
    // that came before it (a log's title), so that the same lines are
    // ignored again when a looping log comes back to its top.
    bool groupSeen = false;
    QList<QByteArray> titleLines;
    // Data clients: the level last reported, and since when (server uptime).
    int reportedLevel = -1;
    qint64 reportedAtMs = 0;

signals:
    void lineReceived(ClientConnection *client, const LineFramer::Line &line);
    // There are lines to serve (again).
    void workReady(ClientConnection *client);
    // The connection has ended; every line it carried has been delivered.
    void closed(ClientConnection *client);

private:
    void queue(const QByteArray &line);
    void flush();
    // Drops the replies waiting, counted, bar the rest of a line begun,
    // which comes back.
    QByteArray dropWaiting();
    void readInput();
    void discardInput();
    void onReadable();
    void checkStall();
    void finishIfDone();
    void finish();
    void updateLineTimer();

    int clientId;
    Kind clientKind;
    PeerSocket *socket;
    QString peerName;
    QString address;
    QString reason;
    LineFramer framer;
    Limits limits;
    QList<LineFramer::Line> received; // cut from the stream, not served yet
    qsizetype nextReceived = 0;
    std::deque<QByteArray> outbox; // replies not yet handed to the system, in pieces
    qsizetype outboxAt = 0;        // of the first piece, handed over already
    qint64 waitingBytes = 0;
    QTimer flushTimer;
    QTimer stallTimer;
    QElapsedTimer lastProgress;
    qint64 lastAcknowledged = 0;
    QTimer lineTimer;
    QTimer idleTimer;
    bool inputReady = true; // the system may hold input: try a read
    bool inputEnded = false;
    bool outputFailed = false;
    bool blocked = false; // over the output limit, input paused
    bool cutting = false;
    bool outputShut = false;
    bool gone = false;
};

#endif // CLIENTCONNECTION_H
