// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "polybandserver.h"

// The command port: registrations, event list, status and help.

QStringList PolybandServer::commandHelp()
{
    return {
        QStringLiteral("REG <event>  register for an event (see EVENTS)"),
        QStringLiteral("UNR <event>  unregister from an event"),
        QStringLiteral("EVENTS       list the events"),
        QStringLiteral("STATUS       queue level, counters and programme data"),
        QStringLiteral("HELP         this list"),
    };
}

void PolybandServer::handleCommand(ClientConnection *client, const QByteArray &bytes)
{
    const QStringList words = QString::fromUtf8(bytes).simplified().split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return;
    const QString &command = words.first();
    const QString argument = words.size() > 1 ? words.at(1) : QString();

    if (command == QLatin1String("REG")) {
        if (argument.isEmpty()) {
            client->send("REG error: missing event name");
        } else if (knownEvents().contains(argument)) {
            client->events.insert(argument);
            client->send("REG ok: " + argument.toUtf8());
        } else {
            client->send("REG error: unknown event " + argument.toUtf8());
        }
    } else if (command == QLatin1String("UNR")) {
        if (argument.isEmpty()) {
            client->send("UNR error: missing event name");
        } else if (client->events.remove(argument)) {
            client->send("UNR ok: " + argument.toUtf8());
        } else {
            client->send("UNR error: not registered " + argument.toUtf8());
        }
    } else if (command == QLatin1String("EVENTS")) {
        client->send("EVENTS " + knownEvents().join(u' ').toUtf8());
    } else if (command == QLatin1String("STATUS")) {
        for (const QByteArray &line : statusLines())
            client->send(line);
    } else if (command == QLatin1String("HELP")) {
        for (const QString &line : commandHelp())
            client->send("HELP " + line.toUtf8());
    } else {
        client->send("ERR unknown command " + command.toUtf8());
    }
}

QList<QByteArray> PolybandServer::statusLines()
{
    transmitter.runDueSlots();
    auto number = [](qint64 n) { return QByteArray::number(n); };
    auto orDash = [](const QString &text) {
        return text.isEmpty() ? QByteArray("-") : text.toUtf8();
    };
    return {
        "STATUS queue " + number(queue.level()) + '/' + number(queue.capacity()) + " received "
            + number(received) + " sent " + number(transmitter.sentCount()) + " lost "
            + number(lost) + " rejected " + number(rejected) + " underruns "
            + number(transmitter.underrunCount()) + " peak " + number(queue.peak()),
        "STATUS PI " + orDash(programme.piText()),
        "STATUS PS " + orDash(programme.ps()),
        "STATUS RT " + orDash(programme.radiotext()),
    };
}
