// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "polybandserver.h"

#include <QAbstractEventDispatcher>
#include <QDateTime>
#include <QJsonArray>

#include <utility>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// Closed connections kept for the statistics; older ones are only counted.
constexpr int keptClosedRecords = 1000;
// A client refused: how long it may take to read why before its socket closes.
constexpr int refusalLingerMs = 5000;
// Out of descriptors: the most clients told so at one go.
constexpr int refusalsAtOnce = 64;

const char *kindName(ClientConnection::Kind kind)
{
    return kind == ClientConnection::Command ? "command" : "data";
}

} // namespace

PolybandServer::PolybandServer(const ServerConfig &serverConfig, Transmitter::Clock clock,
                               QObject *parent)
    : QObject(parent),
      config(serverConfig),
      queue(serverConfig.queueCapacity),
      transmitter(&queue, serverConfig.groupRate, std::move(clock))
{
    connect(&commandServer, &ListeningPort::descriptorsWaiting, this,
            [this]() { acceptClients(&commandServer, ClientConnection::Command); });
    connect(&dataServer, &ListeningPort::descriptorsWaiting, this,
            [this]() { acceptClients(&dataServer, ClientConnection::Data); });
    connect(&commandServer, &ListeningPort::acceptFailed, this,
            [this]() { onAcceptFailed(&commandServer, ClientConnection::Command); });
    connect(&dataServer, &ListeningPort::acceptFailed, this,
            [this]() { onAcceptFailed(&dataServer, ClientConnection::Data); });
    connect(&transmitter, &Transmitter::groupSent, this, &PolybandServer::onGroupSent);
    connect(&transmitter, &Transmitter::partialGroupPassed, this, &PolybandServer::decodeGroup);
    connect(&fillTimer, &QTimer::timeout, this, &PolybandServer::reportFill);
    connect(&eventTimer, &QTimer::timeout, this, &PolybandServer::everySecond);
    serviceTimer.setSingleShot(true);
    serviceTimer.setInterval(0);
    connect(&serviceTimer, &QTimer::timeout, this, &PolybandServer::serveTurn);
}

PolybandServer::~PolybandServer()
{
    stop();
}

const QStringList &PolybandServer::knownEvents()
{
    static const QStringList events = {QStringLiteral("PS"), QStringLiteral("RT"),
                                       QStringLiteral("PI"), QStringLiteral("QUEUE"),
                                       QStringLiteral("CLOCK")};
    return events;
}

bool PolybandServer::start()
{
    error.clear();
    inUse = false;
    // Before the ports, so that its number is low: a limit lowered later
    // must still leave it below.
    descriptors.holdSpare();
    auto listen = [this](ListeningPort &server, quint16 port, const char *what) {
        server.setRestMs(config.acceptRetryMs);
        if (server.open(config.address, port))
            return true;
        inUse = server.serverError() == QAbstractSocket::AddressInUseError;
        error = QStringLiteral("cannot listen on %1 port %2 (%3): %4")
                    .arg(what)
                    .arg(port)
                    .arg(config.address.toString(), server.errorString());
        return false;
    };
    if (!listen(commandServer, config.commandPort, "command")
        || !listen(dataServer, config.dataPort, "data")) {
        commandServer.shut();
        dataServer.shut();
        return false;
    }
    if (!config.receivedLogPath.isEmpty()) {
        receivedLog.setFileName(config.receivedLogPath);
        if (!receivedLog.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            error = QStringLiteral("cannot write %1: %2")
                        .arg(config.receivedLogPath, receivedLog.errorString());
            commandServer.shut();
            dataServer.shut();
            return false;
        }
    }
    uptime.start();
    transmitter.start();
    fillTimer.start(config.fillIntervalMs);
    eventTimer.start(config.eventIntervalMs);
    descriptors.start();
#ifdef Q_OS_LINUX
    // Another process can lower the limit at any time (prlimit); below what
    // the server holds, the next wait would fail at once, again and again.
    if (QAbstractEventDispatcher *loop = QAbstractEventDispatcher::instance(thread()))
        limitWatch = connect(loop, &QAbstractEventDispatcher::aboutToBlock, this,
                             &PolybandServer::checkDescriptorLimit);
#endif
    running = true;
    return true;
}

void PolybandServer::stop()
{
    if (!running)
        return;
    running = false;
    disconnect(limitWatch);
    // Groups that are due by now still go out, so the counters are exact.
    transmitter.runDueSlots();
    transmitter.stop();
    fillTimer.stop();
    eventTimer.stop();
    commandServer.shut();
    dataServer.shut();
    const QList<ClientConnection *> open = clients;
    for (ClientConnection *client : open) {
        client->close();
        onClosed(client);
    }
    if (receivedLog.isOpen())
        receivedLog.close();
}

int PolybandServer::clientCount(ClientConnection::Kind kind) const
{
    int n = 0;
    for (const ClientConnection *client : clients)
        n += client->kind() == kind;
    return n;
}

void PolybandServer::refuse(PeerSocket *peer, ClientConnection::Kind kind, const QString &why)
{
    ++connectionsRefused;
    peer->setParent(this);
    emit logMessage(QStringLiteral("refused a %1 client from %2: %3")
                        .arg(QLatin1String(kindName(kind)), peer->peerAddress().toString(), why));
    peer->closeGently(LineFramer::frame("ERR busy: " + why.toUtf8()), refusalLingerMs);
}

void PolybandServer::checkDescriptorLimit()
{
    const QString said = descriptors.check();
    if (!said.isEmpty())
        emit logMessage(said);
}

void PolybandServer::onAcceptFailed(ListeningPort *port, ClientConnection::Kind kind)
{
    // The port rests a while, so the clients waiting would wait on: they
    // are told instead.
    if (!outOfDescriptors) {
        outOfDescriptors = true;
        emit logMessage(QStringLiteral("cannot accept %1 clients (%2): refusing them for now")
                            .arg(QLatin1String(kindName(kind)), port->acceptErrorString()));
    }
    // A limit lowered below what the server holds is taken up first, or
    // the spare could not make room.
    checkDescriptorLimit();
#ifdef Q_OS_UNIX
    // The spare descriptor makes room to accept one client at a time, each
    // told why and closed at once.
    for (int i = 0; i < refusalsAtOnce && descriptors.spareCanHelp(); ++i) {
        descriptors.giveUpSpare();
        const int fd = ::accept(int(port->socketDescriptor()), nullptr, nullptr);
        if (fd >= 0) {
            ++connectionsRefused;
            const QByteArray line = LineFramer::frame("ERR busy: out of descriptors");
            (void)::send(fd, line.constData(), size_t(line.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
        }
        descriptors.holdSpare();
        if (fd < 0)
            break;
    }
#else
    Q_UNUSED(port);
#endif
}

void PolybandServer::acceptClients(ListeningPort *port, ClientConnection::Kind kind)
{
    if (outOfDescriptors) {
        outOfDescriptors = false;
        emit logMessage(QStringLiteral("accepting clients again"));
    }
    // Accepting worked, so there is a descriptor to be had: the spare, if
    // it was lost while there was none, is taken back before the next time
    // they run out.
    descriptors.holdSpare();
    for (qintptr descriptor = port->takeDescriptor(); descriptor >= 0;
         descriptor = port->takeDescriptor()) {
        auto *socket = new PeerSocket(descriptor);
        if (clientCount(kind) >= config.maxClientsPerPort) {
            refuse(socket, kind, QStringLiteral("too many clients"));
            continue;
        }
        const QString address = socket->peerAddress().toString();
        if (config.maxClientsPerAddress > 0) {
            int fromThere = 0;
            for (const ClientConnection *client : std::as_const(clients))
                fromThere += client->kind() == kind && client->peerAddress() == address;
            if (fromThere >= config.maxClientsPerAddress) {
                refuse(socket, kind, QStringLiteral("too many clients from ") + address);
                continue;
            }
        }
        ClientConnection::Limits limits;
        limits.maxLineLength = config.maxLineLength;
        limits.outputLimit = config.maxReplyBacklog;
        limits.writeStallMs = config.writeStallMs;
        limits.lineTimeoutMs = config.lineTimeoutMs;
        limits.idleTimeoutMs = config.idleTimeoutMs;
        limits.lingerMs = config.lingerMs;
        auto *client = new ClientConnection(nextClientId++, kind, socket, limits, this);
        ++totalConnections[kind];
        client->connectedAtMs = uptime.elapsed();
        clients.append(client);
        connect(client, &ClientConnection::lineReceived, this, &PolybandServer::onLine);
        connect(client, &ClientConnection::workReady, this, &PolybandServer::onWorkReady);
        connect(client, &ClientConnection::closed, this, &PolybandServer::onClosed);
        emit logMessage(QStringLiteral("%1 client %2 connected from %3")
                            .arg(QLatin1String(kindName(kind)))
                            .arg(client->id())
                            .arg(client->peer()));
        if (kind == ClientConnection::Data) {
            updateSource();
            reportFillTo(client);
        }
        // Lines may have come with the connection.
        if (client->hasWork())
            onWorkReady(client);
    }
}

void PolybandServer::onWorkReady(ClientConnection *client)
{
    if (!readyClients.contains(client))
        readyClients.append(client);
    if (!serviceTimer.isActive())
        serviceTimer.start();
}

void PolybandServer::serveTurn()
{
    // One round: every client with work gets a few lines, so however much
    // one of them sends, the others wait for one round at most.
    //
    // Rounds go on for up to a millisecond: a zero timer fires once per pass
    // of the event loop, and on Windows only when the loop finds time for it
    // beside the socket notifications; a round a pass served one busy client
    // there so slowly that a client closing after a burst was still being
    // served half a minute later. Many busy clients make one round take that
    // long by itself, so a client that becomes ready meanwhile still waits
    // about one round.
    QElapsedTimer pass;
    pass.start();
    const qint64 budgetNs = qint64(config.passBudgetUs) * 1000;
    for (bool first = true; !readyClients.isEmpty() && (first || pass.nsecsElapsed() < budgetNs);
         first = false) {
        const QList<ClientConnection *> round = std::exchange(readyClients, {});
        for (ClientConnection *client : round) {
            if (!clients.contains(client))
                continue;
            client->serve(config.linesPerTurn);
            if (client->hasWork() && !readyClients.contains(client))
                readyClients.append(client);
        }
    }
    if (!readyClients.isEmpty())
        serviceTimer.start();
}

void PolybandServer::onClosed(ClientConnection *client)
{
    if (!clients.removeOne(client))
        return;
    readyClients.removeOne(client);
    QJsonObject record = connectionRecord(client);
    record.insert(QStringLiteral("open"), false);
    closedRecords.append(record);
    if (closedRecords.size() > keptClosedRecords) {
        closedRecords.removeFirst();
        ++closedRecordsOmitted;
    }
    const QString why = client->cutReason();
    emit logMessage(QStringLiteral("%1 client %2 (%3) disconnected%4")
                        .arg(QLatin1String(kindName(client->kind())))
                        .arg(client->id())
                        .arg(client->peer(), why.isEmpty() ? QString() : ": " + why));
    client->disconnect(this);
    client->deleteLater();
    updateSource();
}

void PolybandServer::updateSource()
{
    // Due slots are settled first, so a connection change never reaches
    // back in time to slots that were due before it.
    transmitter.runDueSlots();
    transmitter.setSourceConnected(clientCount(ClientConnection::Data) > 0);
}

void PolybandServer::onLine(ClientConnection *client, const LineFramer::Line &line)
{
    if (client->kind() == ClientConnection::Data) {
        handleData(client, line);
        return;
    }
    if (line.overLong) {
        client->send("ERR line too long");
        return;
    }
    handleCommand(client, line.text);
}

void PolybandServer::onGroupSent(const RdsGroup &group)
{
    decodeGroup(group, RdsGroup::AllBlocks);
}

void PolybandServer::decodeGroup(const RdsGroup &group, quint8 blocks)
{
    const int changes = programme.feed(group, blocks);
    if (changes & RdsDecoder::PiChanged)
        raise(QStringLiteral("PI"), programme.piText());
    if (changes & RdsDecoder::PsChanged)
        raise(QStringLiteral("PS"), programme.ps().trimmed());
    if (changes & RdsDecoder::RtChanged)
        raise(QStringLiteral("RT"), programme.radiotext());
}

void PolybandServer::raise(const QString &event, const QString &value)
{
    QByteArray line = "EVT " + event.toUtf8();
    if (!value.isEmpty())
        line += ' ' + value.toUtf8();
    for (ClientConnection *client : std::as_const(clients)) {
        if (client->events.contains(event))
            client->notify(line);
    }
}

void PolybandServer::reportFill()
{
    transmitter.runDueSlots();
    const qint64 now = uptime.elapsed();
    for (ClientConnection *client : std::as_const(clients)) {
        // A level that changed, and an unchanged one once in a while: a
        // console paces itself by it, and a pane is not filled with it.
        if (client->kind() == ClientConnection::Data
            && (fillLevel(client) != client->reportedLevel
                || now - client->reportedAtMs >= config.fillRepeatMs))
            reportFillTo(client);
    }
}

void PolybandServer::reportFillTo(ClientConnection *client)
{
    client->reportedLevel = fillLevel(client);
    client->reportedAtMs = uptime.elapsed();
    client->notify("FILL " + QByteArray::number(client->reportedLevel));
}

int PolybandServer::fillLevel(const ClientConnection *client) const
{
    // A client paces itself by the level it hears. The whole queue's level
    // would hold a console back for as long as another client keeps its
    // share full; its own groups waiting tell it when to send. Alone, the
    // two are the same.
    return clientCount(ClientConnection::Data) > 1 ? queue.levelOf(client->id()) : queue.level();
}

void PolybandServer::everySecond()
{
    transmitter.runDueSlots();
    raise(QStringLiteral("QUEUE"), QString::number(queue.level()));
    raise(QStringLiteral("CLOCK"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    if (receivedLog.isOpen())
        receivedLog.flush();
}

QJsonObject PolybandServer::connectionRecord(const ClientConnection *client) const
{
    const ClientConnection::Counters &c = client->counters;
    QJsonObject record{
        {QStringLiteral("id"), client->id()},
        {QStringLiteral("port"), QLatin1String(kindName(client->kind()))},
        {QStringLiteral("peer"), client->peer()},
        {QStringLiteral("open"), client->isOpen()},
        {QStringLiteral("connectedAtMs"), client->connectedAtMs},
        {QStringLiteral("bytesIn"), c.bytesIn},
        {QStringLiteral("linesIn"), c.linesIn},
        {QStringLiteral("overLong"), c.overLong},
        {QStringLiteral("linesOut"), c.linesOut},
        {QStringLiteral("repliesDropped"), c.repliesDropped},
    };
    if (client->kind() == ClientConnection::Data) {
        record.insert(QStringLiteral("accepted"), c.accepted);
        record.insert(QStringLiteral("rejected"), c.rejected);
        record.insert(QStringLiteral("lost"), c.lost);
        record.insert(QStringLiteral("ignored"), c.ignored);
        record.insert(QStringLiteral("partial"), c.partial);
    }
    return record;
}

QJsonObject PolybandServer::statistics() const
{
    QJsonArray connections;
    for (const QJsonObject &record : closedRecords)
        connections.append(record);
    for (const ClientConnection *client : clients)
        connections.append(connectionRecord(client));

    const GroupRate rate = transmitter.groupRate();
    return QJsonObject{
        {QStringLiteral("received"), received},
        {QStringLiteral("accepted"), accepted},
        {QStringLiteral("sent"), transmitter.sentCount()},
        {QStringLiteral("lost"), lost},
        {QStringLiteral("rejected"), rejected},
        {QStringLiteral("ignored"), ignored},
        {QStringLiteral("partial"), partial},
        {QStringLiteral("underruns"), transmitter.underrunCount()},
        {QStringLiteral("lastUnderrunMs"),
         transmitter.lastUnderrunNs() < 0 ? QJsonValue()
                                          : QJsonValue(transmitter.lastUnderrunNs() / 1000000)},
        {QStringLiteral("peakQueueLevel"), queue.peak()},
        {QStringLiteral("queueLevel"), queue.level()},
        {QStringLiteral("queueCapacity"), queue.capacity()},
        {QStringLiteral("slots"), transmitter.slotCount()},
        {QStringLiteral("groupRate"), rate.toDouble()},
        {QStringLiteral("uptimeMs"), uptime.isValid() ? uptime.elapsed() : 0},
        {QStringLiteral("acceptedDigest"), QString::fromLatin1(acceptedDigest.hex())},
        {QStringLiteral("sentDigest"), QString::fromLatin1(transmitter.sentDigest().hex())},
        {QStringLiteral("programme"), QJsonObject{{QStringLiteral("pi"), programme.piText()},
                                                  {QStringLiteral("ps"), programme.ps()},
                                                  {QStringLiteral("rt"), programme.radiotext()}}},
        {QStringLiteral("clients"),
         QJsonObject{{QStringLiteral("commandTotal"), totalConnections[ClientConnection::Command]},
                     {QStringLiteral("dataTotal"), totalConnections[ClientConnection::Data]},
                     {QStringLiteral("refused"), connectionsRefused}}},
        {QStringLiteral("connections"), connections},
        {QStringLiteral("connectionsOmitted"), closedRecordsOmitted},
    };
}
