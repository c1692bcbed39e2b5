// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef CLIENTCONNECTION_H
#define CLIENTCONNECTION_H

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include "lineframer.h"

class QTcpSocket;

// One client of the server on either port: its socket, its line framing
// and its counters. Lines are taken from the client only when the server
// asks (serve()), a few at a time, so that the server can go round its
// clients in turn. While more replies wait for the client than the output
// limit, its input is left unread and TCP holds it back: a client that
// reads gets every reply. One that stops reading for good is cut off.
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
        // Over the output limit with nothing taken by the client for this
        // long: cut off (ms).
        int writeStallMs = 30000;
        // A line begun and not ended for this long: cut off (ms, 0: never).
        int lineTimeoutMs = 30000;
        // Nothing at all received for this long: cut off (ms, 0: never).
        int idleTimeoutMs = 0;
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
        qint64 repliesDropped = 0; // not sent: the client was being cut off
    };

    // Takes ownership of socket.
    ClientConnection(int id, Kind kind, QTcpSocket *peer, const Limits &clientLimits,
                     QObject *parent = nullptr);

    int id() const { return clientId; }
    Kind kind() const { return clientKind; }
    QString peer() const { return peerName; }
    QString peerAddress() const { return address; }
    bool isOpen() const { return !gone; }
    // Why the server cut the client off; empty when it was not.
    QString cutReason() const { return reason; }

    // Sends one line (CR LF is appended).
    void send(const QByteArray &line);
    // Closes from the server's side once pending replies have gone out.
    void close();
    // Ends the connection with "ERR <why>" as its last line.
    void cutOff(const QByteArray &why);

    // Hands up to budget received lines to lineReceived; returns how many.
    int serve(int budget);
    // Whether serve() would deliver a line now.
    bool hasWork() const;

    Counters counters;
    qint64 connectedAtMs = 0; // server uptime when the client came
    QSet<QString> events;     // registered events (command clients)
    // Data clients: whether a group line has come yet, and the text lines
    // that came before it (a log's title), so that the same lines are
    // ignored again when a looping log comes back to its top.
    bool groupSeen = false;
    QList<QByteArray> titleLines;

signals:
    void lineReceived(ClientConnection *client, const LineFramer::Line &line);
    // There are lines to serve (again).
    void workReady(ClientConnection *client);
    // The connection has ended; every line it carried has been delivered.
    void closed(ClientConnection *client);

private:
    void onReadyRead();
    void onBytesWritten();
    void onDisconnected();
    void finish();
    bool outputBlocked() const { return blocked && !ending; }
    void updateLineTimer();

    int clientId;
    Kind clientKind;
    QTcpSocket *socket;
    QString peerName;
    QString address;
    QString reason;
    LineFramer framer;
    Limits limits;
    QList<LineFramer::Line> received; // cut from the stream, not served yet
    qsizetype nextReceived = 0;
    QTimer stallTimer;
    QTimer lineTimer;
    QTimer idleTimer;
    bool blocked = false; // over the output limit, input paused
    bool ending = false;  // the client has gone; what it sent is still served
    bool cutting = false;
    bool gone = false;
};

#endif // CLIENTCONNECTION_H
