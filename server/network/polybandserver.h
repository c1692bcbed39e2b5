// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef POLYBANDSERVER_H
#define POLYBANDSERVER_H

#include <QByteArrayView>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include "clientconnection.h"
#include "descriptorlimit.h"
#include "peersocket.h"
#include "rdsdecoder.h"
#include "transmitter.h"

struct ServerConfig
{
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 commandPort = 1248; // 0: any free port
    quint16 dataPort = 4001;    // 0: any free port
    int queueCapacity = 256;
    GroupRate groupRate = GroupRate::rds();
    int maxLineLength = 1000;
    int maxClientsPerPort = 64;
    int maxClientsPerAddress = 0; // per port and peer address; 0: no limit of its own
    // Per client: replies waiting beyond this stop its input being read.
    qint64 maxReplyBacklog = qint64(256) * 1024;
    int writeStallMs = 30000;     // over that and nothing read: cut off
    int lineTimeoutMs = 30000;    // a line begun and not ended: cut off (0: never)
    int idleTimeoutMs = 86400000; // nothing received: cut off (0: never)
    int linesPerTurn = 32;        // lines served from one client before the next
    int passBudgetUs = 1000;  // rounds of turns go on this long between passes of the event loop
    int fillIntervalMs = 100; // how often data clients' levels are looked at
    int fillRepeatMs = 1000;  // an unchanged level is repeated this often
    int lingerMs = 30000;     // a client cut off: time to take its last line and close
    int acceptRetryMs = 1000; // out of descriptors: new connections tried again after this
    int eventIntervalMs = 1000;
    QString receivedLogPath; // every queued group, one line each, in order
};

// The server: a command port for registrations and status, a data port
// that takes RDS groups into a bounded queue, and a transmitter that sends
// them on at the group rate and decodes what it sends.
class PolybandServer : public QObject
{
    Q_OBJECT
public:
    explicit PolybandServer(const ServerConfig &config, Transmitter::Clock clock = {},
                            QObject *parent = nullptr);
    ~PolybandServer() override;

    // Opens both ports, the received-groups log and starts the transmitter.
    bool start();
    // Closes the ports and every client, stops the transmitter and writes
    // out the log. The counters stay readable.
    void stop();

    QString errorString() const { return error; }
    // True when start() failed because a port was taken.
    bool addressInUse() const { return inUse; }

    quint16 commandPort() const { return commandServer.serverPort(); }
    quint16 dataPort() const { return dataServer.serverPort(); }

    // One command of the command port. The dispatcher, HELP and the data
    // port's refusal of commands are built from the table of them: a new
    // command is a row there, with its handler.
    struct Command
    {
        const char *name;
        const char *argument; // as HELP shows it; empty: none
        const char *summary;
        void (*run)(PolybandServer &server, ClientConnection *client, const QString &argument);
    };
    static const QList<Command> &commands();

    static const QStringList &knownEvents();
    // One line per command, as HELP sends them (without "HELP ").
    static QStringList commandHelp();
    // Whether the word names a command of the command port.
    static bool isCommand(QByteArrayView word);

    // Counters and decoded programme data, as --stats writes them.
    QJsonObject statistics() const;

    const GroupQueue &groupQueue() const { return queue; }
    Transmitter &transmitterRef() { return transmitter; }
    const RdsDecoder &decoder() const { return programme; }
    int clientCount(ClientConnection::Kind kind) const;

signals:
    // One line for the operator's log (connections, errors).
    void logMessage(const QString &message);

private:
    void acceptClients(ListeningPort *port, ClientConnection::Kind kind);
    void refuse(PeerSocket *peer, ClientConnection::Kind kind, const QString &why);
    // Accepting failed: out of descriptors, most likely. The clients
    // waiting are told so; the port tries again a little later.
    void onAcceptFailed(ListeningPort *port, ClientConnection::Kind kind);
    // Looks at the descriptor limit again (before every wait of the event
    // loop) and says what was done about it.
    void checkDescriptorLimit();
    void onWorkReady(ClientConnection *client);
    void serveTurn();
    void onLine(ClientConnection *client, const LineFramer::Line &line);
    void onClosed(ClientConnection *client);
    void handleCommand(ClientConnection *client, const QByteArray &bytes);
    void handleData(ClientConnection *client, const LineFramer::Line &line);
    void onGroupSent(const RdsGroup &group);
    // Feeds the decoder the blocks present (RdsGroup::Block bits) and
    // raises the events for what they changed.
    void decodeGroup(const RdsGroup &group, quint8 blocks);
    void takeGroup(ClientConnection *client, const RdsGroup &group);
    void raise(const QString &event, const QString &value);
    void reportFill();
    void reportFillTo(ClientConnection *client);
    // The level a data client is told in FILL and FULL lines.
    int fillLevel(const ClientConnection *client) const;
    void everySecond();
    QList<QByteArray> statusLines();
    QJsonObject connectionRecord(const ClientConnection *client) const;
    void updateSource();

    ServerConfig config;
    ListeningPort commandServer;
    ListeningPort dataServer;
    // The spare descriptor, so that a client can still be told "busy" when
    // the process has no other left, and a limit the event loop can work
    // under.
    DescriptorLimit descriptors;
    QMetaObject::Connection limitWatch;
    bool outOfDescriptors = false;
    GroupQueue queue;
    Transmitter transmitter;
    RdsDecoder programme;
    QList<ClientConnection *> clients;
    // Clients with lines to serve, in the order of their next turn.
    QList<ClientConnection *> readyClients;
    QTimer serviceTimer;
    QList<QJsonObject> closedRecords;
    qint64 closedRecordsOmitted = 0;
    int nextClientId = 1;
    qint64 connectionsRefused = 0;
    qint64 totalConnections[2] = {0, 0};

    qint64 received = 0;
    qint64 accepted = 0;
    qint64 lost = 0;
    qint64 rejected = 0;
    qint64 ignored = 0; // header, comment, title and RDS2 lines
    qint64 partial = 0; // group lines with blocks missing
    GroupDigest acceptedDigest;

    QTimer fillTimer;
    QTimer eventTimer;
    QElapsedTimer uptime;
    QFile receivedLog;
    QString error;
    bool inUse = false;
    bool running = false;
};

#endif // POLYBANDSERVER_H
