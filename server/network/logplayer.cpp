// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "logplayer.h"

#include "logline.h"

#include <QElapsedTimer>

#include <climits>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace {

// Closes only the sending side of a connected socket.
bool shutdownSending(qintptr descriptor)
{
#ifdef Q_OS_WIN
    return ::shutdown(SOCKET(descriptor), SD_SEND) == 0;
#else
    return ::shutdown(int(descriptor), SHUT_WR) == 0;
#endif
}

} // namespace

LogPlayer::LogPlayer(const PlayerConfig &playerConfig, QObject *parent)
    : QObject(parent), config(playerConfig)
{
    // A coarse timer, Qt's default, may be off by 5%, which is 3 ms at the default interval of 60
    // ms.
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &LogPlayer::tick);
    connect(&socket, &QTcpSocket::readyRead, this, &LogPlayer::onReadyRead);
    // The clock starts with the connection, so durationMs does not count the time spent
    // connecting.
    connect(&socket, &QTcpSocket::connected, this, [this]() {
        clock.start();
        timer.start(this->config.intervalMs);
    });
    // finish() sets done before it waits, so the server closing its side during an orderly ending
    // comes here as an error and is ignored.
    connect(&socket, &QTcpSocket::errorOccurred, this, [this]() {
        if (done)
            return;
        error = socket.errorString();
        finish(false);
    });
}

bool LogPlayer::start()
{
    // The log is opened first, so an unreadable one fails here without a connection. A failure to
    // connect comes later, through finished(false).
    if (!log.open(config.path)) {
        error = log.errorString();
        return false;
    }
    socket.connectToHost(config.host, config.port);
    return true;
}

void LogPlayer::tick()
{
    if (config.durationMs > 0 && clock.elapsed() >= config.durationMs) {
        finish(true);
        return;
    }
    // The level starts at 0, so lines go out before the first report. With a throttle of 64, a
    // level of 64 still sends and 65 holds. A held tick takes no line from the log, so none is
    // skipped.
    if (level > config.throttle) {
        ++heldTicks;
        return;
    }
    QByteArray line;
    bool lastOfPass = false;
    if (!log.next(&line, &lastOfPass)) {
        error = log.errorString();
        finish(false);
        return;
    }
    socket.write(LineFramer::frame(line));
    ++sent;
    if (lastOfPass) {
        ++passes;
        if (config.loops > 0 && passes >= config.loops)
            finish(true);
    }
}

void LogPlayer::onReadyRead()
{
    for (const LineFramer::Line &line : framer.feed(socket.readAll())) {
        if (!line.overLong)
            handleLine(line.text);
    }
}

void LogPlayer::handleLine(const QByteArray &line)
{
    if (line.startsWith("ERR rejected:"))
        ++rejected;
    else if (line.startsWith("FULL "))
        ++lost; // "FULL <level> group lost": the queue, or this client's share, was full
    // A "FULL" line goes on to here too and updates the level with its second word. In an "ERR
    // rejected:" line that word is no number, so the level stays as it was.
    const QList<QByteArray> words = line.simplified().split(' ');
    if (words.size() < 2)
        return;
    bool ok = false;
    const int value = words.at(1).toInt(&ok);
    if (!ok)
        return;
    level = value;
    ++reports;
    levelMin = qMin(levelMin, value);
    levelMax = qMax(levelMax, value);
    // Set once and never cleared. With a throttle of 64, reports of 10, 70 and 50 give levelMin 10
    // but filledMin 50 and filledMax 70: the report that crosses the throttle counts as the first
    // after the fill.
    if (!filled && value > config.throttle) {
        filled = true;
        filledAtMs = clock.isValid() ? clock.elapsed() : 0;
    }
    if (filled) {
        filledMin = qMin(filledMin, value);
        filledMax = qMax(filledMax, value);
    }
}

// Blocks while it waits. The waits still deliver readyRead, so late answers reach handleLine() and
// are in the counts before finished() is emitted.
void LogPlayer::finish(bool ok)
{
    if (done)
        return;
    done = true;
    timer.stop();
    if (socket.state() == QAbstractSocket::ConnectedState) {
        // Every line written first.
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(5000)) {
        }
        // Then only the sending side is closed: the server answers every
        // line it got (a group lost, a line rejected) and closes its side
        // too. Closing at once would reset the connection, and the server
        // could lose the last lines before it had read them.
        if (socket.bytesToWrite() == 0 && shutdownSending(socket.socketDescriptor())) {
            QElapsedTimer waited;
            waited.start();
            // The 10 seconds cover the whole wait, not each read. The lower bound of 1 matters
            // when time runs out between the two elapsed() calls: 10000 - 10001 is -1, which Qt
            // takes as no time limit.
            while (socket.state() == QAbstractSocket::ConnectedState && waited.elapsed() < 10000)
                socket.waitForReadyRead(int(qMax<qint64>(1, 10000 - waited.elapsed())));
        }
        if (socket.state() != QAbstractSocket::UnconnectedState) {
            socket.disconnectFromHost();
            if (socket.state() != QAbstractSocket::UnconnectedState)
                socket.waitForDisconnected(5000);
        }
    }
    emit finished(ok);
}

QJsonObject LogPlayer::report() const
{
    // The start values INT_MAX and INT_MIN mean that nothing was reported, and become null in the
    // JSON.
    auto orNull = [](int v, int none) { return v == none ? QJsonValue() : QJsonValue(v); };
    // The clock is never stopped, so durationMs runs up to this call and includes the waits in
    // finish().
    return QJsonObject{
        {QStringLiteral("linesSent"), sent},
        {QStringLiteral("rejected"), rejected},
        {QStringLiteral("lost"), lost},
        {QStringLiteral("logLines"), log.lineCount()},
        {QStringLiteral("passes"), passes},
        {QStringLiteral("durationMs"), clock.isValid() ? clock.elapsed() : 0},
        {QStringLiteral("fillReports"), reports},
        {QStringLiteral("heldTicks"), heldTicks},
        {QStringLiteral("levelMin"), orNull(levelMin, INT_MAX)},
        {QStringLiteral("levelMax"), orNull(levelMax, INT_MIN)},
        {QStringLiteral("filledAtMs"), filledAtMs < 0 ? QJsonValue() : QJsonValue(filledAtMs)},
        {QStringLiteral("levelMinAfterFill"), orNull(filledMin, INT_MAX)},
        {QStringLiteral("levelMaxAfterFill"), orNull(filledMax, INT_MIN)},
    };
}
