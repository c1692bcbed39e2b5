// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef LOGPLAYER_H
#define LOGPLAYER_H

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include "lineframer.h"
#include "playbacklog.h"

struct PlayerConfig
{
    QHostAddress host = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 4001;
    QString path;
    int intervalMs = 60;   // one line per tick
    int throttle = 64;     // send only while the reported level is at most this
    qint64 durationMs = 0; // stop after this long; 0: no limit
    int loops = 0;         // stop after this many passes through the log; 0: no limit
};

// Plays a log to a data port the way the console does: one line per tick,
// looping at the end, held back while the server's last reported fill
// level (the second word of its lines) is above the throttle. Records the
// levels it sees for a report.
class LogPlayer : public QObject
{
    Q_OBJECT
public:
    explicit LogPlayer(const PlayerConfig &config, QObject *parent = nullptr);

    // Loads the log and connects; false with errorString() when the log
    // cannot be read or holds no line.
    bool start();
    QString errorString() const { return error; }

    // Lines sent, passes completed, and the fill levels reported: over the
    // whole run and from the first report above the throttle on.
    QJsonObject report() const;
    // Lines sent, those of them the server answered "ERR rejected", and
    // the groups it answered "FULL": lost to a full queue.
    qint64 sentCount() const { return sent; }
    qint64 rejectedCount() const { return rejected; }
    qint64 lostCount() const { return lost; }

signals:
    void finished(bool ok);

private:
    void tick();
    void onReadyRead();
    void handleLine(const QByteArray &line);
    void finish(bool ok);

    PlayerConfig config;
    PlaybackLog log;
    QTcpSocket socket;
    QTimer timer;
    LineFramer framer;
    QElapsedTimer clock;
    QString error;
    int level = 0;
    qint64 sent = 0;
    int passes = 0;
    qint64 reports = 0;
    qint64 rejected = 0;
    qint64 lost = 0;
    int levelMin = INT_MAX;
    int levelMax = INT_MIN;
    bool filled = false;
    int filledMin = INT_MAX;
    int filledMax = INT_MIN;
    qint64 filledAtMs = -1;
    qint64 heldTicks = 0;
    bool done = false;
};

#endif // LOGPLAYER_H
