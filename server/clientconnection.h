// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef CLIENTCONNECTION_H
#define CLIENTCONNECTION_H

#include <QObject>
#include <QSet>
#include <QString>

#include "lineframer.h"

class QTcpSocket;

// One client of the server on either port: its socket, its line framing
// and its counters. Reading is done in bounded portions so that a client
// that floods cannot hold up the others, and replies are dropped rather
// than buffered without end when the client stops reading.
class ClientConnection : public QObject
{
    Q_OBJECT
public:
    enum Kind { Command, Data };

    struct Counters
    {
        qint64 bytesIn = 0;
        qint64 linesIn = 0;
        qint64 accepted = 0;   // data: groups queued
        qint64 rejected = 0;   // data: lines that are no group
        qint64 lost = 0;       // data: groups that found the queue full
        qint64 ignored = 0;    // data: header, comment, title and RDS2 lines
        qint64 partial = 0;    // data: group lines with blocks missing
        qint64 overLong = 0;
        qint64 linesOut = 0;
        qint64 repliesDropped = 0;
    };

    // Takes ownership of socket. Replies beyond maxBacklog bytes waiting
    // for a slow reader are dropped.
    ClientConnection(int id, Kind kind, QTcpSocket *socket, int maxLineLength, qint64 maxBacklog,
                     QObject *parent = nullptr);

    int id() const { return clientId; }
    Kind kind() const { return clientKind; }
    QString peer() const { return peerName; }
    bool isOpen() const { return !gone; }

    // Sends one line (CR LF is appended).
    void send(const QByteArray &line);
    // Closes from the server's side once pending replies have gone out.
    void close();

    Counters counters;
    qint64 connectedAtMs = 0; // server uptime when the client came
    QSet<QString> events; // registered events (command clients)
    // Data clients: whether a group line has come yet, and the text lines
    // that came before it (a log's title), so that the same lines are
    // ignored again when a looping log comes back to its top.
    bool groupSeen = false;
    QList<QByteArray> titleLines;

signals:
    void lineReceived(ClientConnection *client, const LineFramer::Line &line);
    // The connection has ended; every line it carried has been delivered.
    void closed(ClientConnection *client);

private:
    void readPortion();
    void drainAndClose();
    void deliver(const QByteArray &bytes);

    int clientId;
    Kind clientKind;
    QTcpSocket *socket;
    QString peerName;
    LineFramer framer;
    qint64 maxBacklog;
    bool readScheduled = false;
    bool gone = false;
};

#endif // CLIENTCONNECTION_H
