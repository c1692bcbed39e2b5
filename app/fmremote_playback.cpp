// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "fmremote.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTimer>

// RDS log playback.

namespace {

// One line goes out per tick of the playback clock at most.
constexpr int TickInterval = 60;
// Above this fill level of the server's queue the playback holds.
constexpr qint32 FillLimit = 64;
// The most that is read for one log line, its LF included. A longer line is
// not sent: it is skipped up to its end, at most SkipPiecesPerTick pieces of
// this size per tick, so that neither memory nor a tick grows with it.
constexpr qint64 MaxLogLine = qint64(64) * 1024;
constexpr int SkipPiecesPerTick = 16;

} // namespace

// On a data port the playback clock runs, on a command port it stands. While
// the old connection's rest is still being worked off, the port that counts
// is the one chosen in the connection dialog.
void FMRemote::applyTimerRule()
{
    if (isDataPort(reconnecting ? nextPort : port))
        timer->start(TickInterval);
    else
        timer->stop();
}

// Stops the playback clock. The log stays open where it was; the clock
// starts again only when a log is chosen or the connection dialog is
// accepted, and then only on a data port.
void FMRemote::onLogStop()
{
    if (timer)
        timer->stop();
}

// The operator chooses a log: the dialog starts at the last one chosen,
// and cancelling it changes nothing. A log chosen plays from its first
// line, through the one QFile the window keeps for every log.
void FMRemote::onLogFile()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("RDS-Log"), logPath,
                                                      QString());
    if (path.isEmpty())
        return;

    logPath = path;
    if (!logFile)
        logFile = new QFile(path, this);
    if (logFile->isOpen())
        logFile->close();
    logFile->setFileName(path);
    // Raw bytes: line ends are not translated. A file that does not open
    // is not reported; its ticks simply find nothing to send. Only a plain
    // file is opened at all: opening a named pipe would wait for a writer
    // with the window frozen, and a device need never end a line.
    if (QFileInfo(path).isFile())
        logFile->open(QIODevice::ReadOnly);
    skippingLogLine = false;

    applyTimerRule();
}

// A tick of the playback clock: the next line of the log goes out,
// simplified (white space at its ends dropped, inner runs one blank) and
// cut at a NUL byte, unless the server's queue is above the limit; after
// the last line the log starts again. A blank line uses its tick.
void FMRemote::timeout()
{
    if (!logFile || !logFile->isOpen() || fillLevel > FillLimit)
        return;
    // Reports still waiting to be handled may say that the queue is full:
    // the level known so far can be out of date, so hold as for a full queue.
    if (receiveBacklog())
        return;
    // While the connection is down a line would only be thrown away: hold
    // it, as for a full queue, until the operator has reconnected.
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;

    // Rewinding on the tick that finds the end makes the first line follow
    // the last one without an empty tick in between.
    if (logFile->atEnd()) {
        logFile->seek(0);
        skippingLogLine = false;
    }
    if (skippingLogLine) {
        skipLogLine();
        return;
    }

    // readLine stops one byte short of the room it is given.
    QByteArray line(MaxLogLine + 1, Qt::Uninitialized);
    const qint64 got = logFile->readLine(line.data(), line.size());
    line.resize(qMax<qint64>(got, 0));
    if (got == MaxLogLine && !line.endsWith('\n') && !logFile->atEnd()) {
        skippingLogLine = true;
        skipLogLine();
        return;
    }

    line = line.simplified();
    const qsizetype nul = line.indexOf('\0');
    if (nul >= 0)
        line.truncate(nul);
    sendLine(QString::fromLatin1(line));
}

// Goes on skipping a log line that is too long to send, up to and including
// its LF or the end of the file, but reads no more than a bounded amount per
// tick; the next tick goes on where this one stopped.
void FMRemote::skipLogLine()
{
    QByteArray piece(MaxLogLine + 1, Qt::Uninitialized);
    for (int i = 0; i < SkipPiecesPerTick && skippingLogLine; ++i) {
        const qint64 got = logFile->readLine(piece.data(), piece.size());
        if (got <= 0 || piece.at(got - 1) == '\n' || logFile->atEnd())
            skippingLogLine = false;
    }
}
