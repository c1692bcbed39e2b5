// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "polybandserver.h"

// The command port: the table of its commands, which the dispatcher and
// HELP are built from, and what they answer.

const QList<PolybandServer::Command> &PolybandServer::commands()
{
    // In the order HELP lists them.
    static const QList<Command> table = {
        {"REG", "<event>", "register for an event (see EVENTS)",
         [](PolybandServer &, ClientConnection *client, const QString &event) {
             if (event.isEmpty()) {
                 // An argument left out arrives here as an empty string, so it gets its own answer
                 // instead of "unknown event".
                 client->send("REG error: missing event name");
             } else if (knownEvents().contains(event)) {
                 // raise() looks in this set for each client, so the registration holds from the
                 // next event on. Registering again for the same event is answered with ok too.
                 client->events.insert(event);
                 client->send("REG ok: " + event.toUtf8());
             } else {
                 client->send("REG error: unknown event " + event.toUtf8());
             }
         }},
        {"UNR", "<event>", "unregister from an event",
         [](PolybandServer &, ClientConnection *client, const QString &event) {
             // The name is not looked up in knownEvents(): a misspelt event and one never
             // registered get the same "not registered" answer.
             if (event.isEmpty())
                 client->send("UNR error: missing event name");
             else if (client->events.remove(event))
                 client->send("UNR ok: " + event.toUtf8());
             else
                 client->send("UNR error: not registered " + event.toUtf8());
         }},
        {"EVENTS", "", "list the events",
         [](PolybandServer &, ClientConnection *client, const QString &) {
             client->send("EVENTS " + knownEvents().join(u' ').toUtf8());
         }},
        {"STATUS", "", "queue level, counters and programme data",
         [](PolybandServer &server, ClientConnection *client, const QString &) {
             for (const QByteArray &line : server.statusLines())
                 client->send(line);
         }},
        {"HELP", "", "this list",
         [](PolybandServer &, ClientConnection *client, const QString &) {
             for (const QString &line : commandHelp())
                 client->send("HELP " + line.toUtf8());
         }},
    };
    return table;
}

QStringList PolybandServer::commandHelp()
{
    // The widest "name argument" sets the column: "REG <event>" gives 3 + 1 + 7 = 11, so with the
    // two spaces added below every summary starts after 13 characters. The 1 for the space is
    // counted even for a command without an argument.
    qsizetype width = 0;
    for (const Command &command : commands())
        width = qMax(width, qsizetype(qstrlen(command.name) + 1 + qstrlen(command.argument)));
    QStringList lines;
    for (const Command &command : commands()) {
        QString usage = QLatin1String(command.name);
        if (*command.argument)
            usage += u' ' + QLatin1String(command.argument);
        lines.append(usage.leftJustified(width + 2) + QLatin1String(command.summary));
    }
    return lines;
}

bool PolybandServer::isCommand(QByteArrayView word)
{
    for (const Command &command : commands()) {
        // The whole word must match, case included: "reg" or "REGX" is no command. handleCommand()
        // compares the same way.
        if (word == QByteArrayView(command.name))
            return true;
    }
    return false;
}

void PolybandServer::handleCommand(ClientConnection *client, const QByteArray &bytes)
{
    // Runs of whitespace count as one space and the ends are trimmed, so "  REG   PS " becomes
    // "REG" and "PS". A blank line leaves no words and gets no answer.
    const QStringList words = QString::fromUtf8(bytes).simplified().split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return;
    const QString &name = words.first();
    for (const Command &command : commands()) {
        if (name == QLatin1String(command.name)) {
            // value(1) is an empty string when there is no second word; words after the second are
            // ignored.
            command.run(*this, client, words.value(1));
            return;
        }
    }
    client->send("ERR unknown command " + name.toUtf8());
}

QList<QByteArray> PolybandServer::statusLines()
{
    // Slots already due are settled first, so the level, the counters and the programme data below
    // belong to the same moment.
    transmitter.runDueSlots();
    auto number = [](qint64 n) { return QByteArray::number(n); };
    auto orDash = [](const QString &text) {
        // Only an empty text becomes a dash; one made of spaces is sent as it is.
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
