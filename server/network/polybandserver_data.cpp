// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The data port: what each line a data client sends is, and what becomes
// of it.

#include "polybandserver.h"

#include "logline.h"

namespace {

// Title lines remembered per data client.
constexpr int keptTitleLines = 8;

} // namespace

void PolybandServer::handleData(ClientConnection *client, const LineFramer::Line &line)
{
    auto reject = [&](const QByteArray &reason) {
        ++rejected;
        ++client->counters.rejected;
        client->send("ERR rejected: " + reason);
    };
    auto ignore = [&]() {
        ++ignored;
        ++client->counters.ignored;
    };
    if (line.overLong) {
        reject("line too long");
        return;
    }
    const LogLine parsed = LogLine::classify(line.text);
    switch (parsed.kind) {
    case LogLine::Group:
        client->groupSeen = true;
        takeGroup(client, parsed.group);
        return;
    case LogLine::Partial:
        // Not a group: no reply, not counted as received. Its blocks go
        // to the decoder in their place in the stream (or nowhere, when
        // the queue holds as many such lines as it has room for groups).
        client->groupSeen = true;
        ++partial;
        ++client->counters.partial;
        if (parsed.blocks != 0) {
            transmitter.runDueSlots();
            queue.pushPartial(parsed.group, parsed.blocks);
        }
        return;
    case LogLine::Note:
        ignore();
        return;
    case LogLine::Text:
        // Text before the first group line is the log's title; the same
        // text later is the log starting over. Other text is no group.
        if (!client->groupSeen) {
            if (client->titleLines.size() < keptTitleLines)
                client->titleLines.append(line.text);
            ignore();
        } else if (client->titleLines.contains(line.text)) {
            ignore();
        } else {
            reject("text where a group line was expected");
        }
        return;
    case LogLine::Malformed:
        reject(QByteArray(parsed.reason));
        return;
    }
}

void PolybandServer::takeGroup(ClientConnection *client, const RdsGroup &group)
{
    ++received;
    // Slots that fell due before this group arrived must not take it.
    transmitter.runDueSlots();
    // Each data client has its share of the queue, so that one of them
    // cannot fill it and decide alone what goes on the air.
    const int share = qMax(1, queue.capacity() / qMax(1, clientCount(ClientConnection::Data)));
    if (queue.levelOf(client->id()) >= share || !queue.push(group, client->id())) {
        ++lost;
        ++client->counters.lost;
        client->send("FULL " + QByteArray::number(fillLevel(client)) + " group lost");
        return;
    }
    ++accepted;
    ++client->counters.accepted;
    acceptedDigest.add(group);
    if (receivedLog.isOpen()) {
        receivedLog.write(group.toLine());
        receivedLog.write("\n", 1);
    }
}
