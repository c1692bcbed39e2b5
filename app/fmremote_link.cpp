// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "fmremote.h"

#include "announcer.h"
#include "linerules.h"
#include "textrows.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <climits>
#include <cstring>

#if defined(Q_OS_WIN)
#include <winsock2.h>
#elif defined(Q_OS_UNIX)
#include <sys/ioctl.h>
#endif

// Line transport and the meaning of received lines.

namespace {

// The longest line that is delivered: it fills the receive buffer but for
// one byte, which its terminator needs. A longer one is dropped whole, its
// tail included, however its bytes arrive.
constexpr int MaxLineLength = 1023;

// Under a flood, received lines are handled and shown in slices of about
// this many nanoseconds, with the event loop running between them. Each pass
// of the loop also repaints the pane, so shorter slices cost throughput.
constexpr qint64 SliceTarget = 10'000'000;
constexpr qint64 MinSliceLines = 64;
constexpr qint64 MaxSliceLines = 65536;
constexpr qint64 PanePaintInterval = 40;

// Entries of the registered list removed between two looks at the clock.
constexpr int RemovalStep = 64;

} // namespace

// The socket has data: it is read and handled in slices (drainSlice).
void FMRemote::tcpReady()
{
    // While a backlog is worked off slice by slice the next slice is already
    // due; whatever arrives meanwhile simply joins the backlog.
    if (drainTimer->isActive())
        return;
    drainSlice();
}

// Handles one slice of what the socket holds, shows it, and leaves the rest
// to the next pass of the event loop, so that a flood never freezes the
// window: input, painting and the playback timer are served between slices.
void FMRemote::drainSlice()
{
    // While a backlog is worked off, the pane is repainted only every
    // PanePaintInterval: a repaint costs about a fifth of a slice, and lines
    // that scroll by faster than that are not read anyway.
    const bool repaint = !paneRepainted.isValid() || paneRepainted.hasExpired(PanePaintInterval);
    ui.events->setUpdatesEnabled(repaint);

    // After the connection dialog was accepted, only what the old connection
    // had delivered by then is worked off, before the new connection is made.
    const qint64 held = socket->bytesAvailable();

    QElapsedTimer clock;
    clock.start();
    // Entries of the registered list that an unregistration left to remove
    // go first, then more lines if the slice has time left: the list never
    // falls more than a slice behind the lines shown.
    removalDeadline = QDeadlineTimer(std::chrono::nanoseconds(SliceTarget));
    removeUnregistered();
    bool full = true;
    if (registeredRows->marked() == 0) {
        full = reconnecting ? receive(socket, sliceLines, oldBytesLeft)
                            : receive(socket, sliceLines);
    }
    removalDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
    if (reconnecting)
        oldBytesLeft -= held - socket->bytesAvailable();
    const int handled = pendingLines;
    showPending();

    // Size the next slice from what a line cost in this one, so that a slice
    // takes about SliceTarget whatever the lines and the pane's size cost.
    const qint64 spent = clock.nsecsElapsed();
    if (full && handled > 0) {
        const qint64 next = SliceTarget * handled / qMax<qint64>(spent, 1);
        sliceLines = int(qBound<qint64>(MinSliceLines, (sliceLines + next) / 2, MaxSliceLines));
    }

    const bool more = registeredRows->marked() > 0
                      || (socket->bytesAvailable() > 0 && (!reconnecting || oldBytesLeft > 0));
    if (more) {
        if (repaint)
            paneRepainted.start();
        drainTimer->start();
    } else {
        ui.events->setUpdatesEnabled(true);
        paneRepainted.invalidate();
        if (reconnecting)
            reconnect();
    }
}

// Whether received data is still waiting to be handled: a backlog being
// worked off, bytes the socket holds, or bytes the system has received for
// it that the socket has not read yet. Until it is handled, the last fill
// level known may be out of date.
bool FMRemote::receiveBacklog() const
{
    return reconnecting || drainTimer->isActive() || socket->bytesAvailable() > 0
           || queuedInSystem(socket) > 0;
}

int queuedInSystem(const QAbstractSocket *socket)
{
#if defined(Q_OS_WIN)
    u_long queued = 0;
    const qintptr handle = socket->socketDescriptor();
    if (handle != -1 && ::ioctlsocket(SOCKET(handle), FIONREAD, &queued) == 0)
        return int(qMin<u_long>(queued, INT_MAX));
#elif defined(Q_OS_UNIX)
    int queued = 0;
    const qintptr fd = socket->socketDescriptor();
    if (fd >= 0 && ::ioctl(int(fd), FIONREAD, &queued) == 0)
        return queued;
#else
    Q_UNUSED(socket);
#endif
    return -1;
}

// Reads from source through the receive buffer, cutting and handling every
// complete line in arrival order, until source has nothing left or `budget`
// lines are waiting for the pane, reading no more than byteLimit bytes.
// Returns whether the budget was reached; so it is too when entries of the
// registered list are still to be removed once the slice's time is up, so
// that no more lines are read before they are.
bool FMRemote::receive(QIODevice *source, int budget, qint64 byteLimit)
{
    static_assert(MaxLineLength == int(sizeof rxBuffer) - 1);
    qint64 available = qMin(source->bytesAvailable(), byteLimit);
    while (available > 0) {
        if (pendingLines >= budget || registeredRows->marked() > 0)
            return true;
        const int room = int(sizeof rxBuffer) - rxLength;
        const qint64 got = source->read(rxBuffer + rxLength, qMin<qint64>(available, room));
        if (got > 0) {
            rxLength += int(got);
            byteLimit -= got;

            if (rxDiscarding) {
                // Still inside a line that was too long: drop up to the end
                // of its terminator run, if that has come.
                const int skip = cutLine(rxBuffer, rxLength);
                if (skip == 0) {
                    rxLength = 0;
                } else {
                    rxLength -= skip;
                    std::memmove(rxBuffer, rxBuffer + skip, size_t(rxLength));
                    rxDiscarding = false;
                }
                rxScanned = 0;
            }

            // Only the bytes after rxScanned are new to the scan.
            int off = cutLine(rxBuffer + rxScanned, rxLength - rxScanned);
            while (off != 0) {
                off += rxScanned;
                // cutLine zeroed the terminator run; the line has no zero
                // byte. Its terminator is in the buffer too, so it is never
                // longer than MaxLineLength.
                int lineLength = off;
                while (lineLength > 0 && rxBuffer[lineLength - 1] == '\0')
                    --lineLength;
                handleLine(QString::fromUtf8(rxBuffer, lineLength));

                rxLength = qMax(rxLength - off, 0);
                std::memmove(rxBuffer, rxBuffer + off, size_t(rxLength));
                rxScanned = 0;
                off = cutLine(rxBuffer, rxLength);
            }
            rxScanned = rxLength;
        }
        // A full buffer without a terminator: the line is too long.
        if (rxLength > MaxLineLength) {
            rxLength = 0;
            rxScanned = 0;
            rxDiscarding = true;
        }
        available = qMin(source->bytesAvailable(), byteLimit);
    }
    return false;
}

// A fragment of the old connection's last line must not become the start of
// the new connection's first line, nor may the tail of a dropped over-long
// line swallow it.
void FMRemote::forgetPartialLine()
{
    rxLength = 0;
    rxScanned = 0;
    rxDiscarding = false;
}

int FMRemote::cutLine(char *bytes, int count)
{
    return ConsoleLines::cutLine(bytes, count);
}

void FMRemote::sendLine(const QString &line)
{
    // The old connection is on its way out: nothing more goes to it.
    if (reconnecting)
        return;
    QByteArray bytes = line.toUtf8();
    if (bytes.isEmpty())
        return;
    bytes.append("\r\n", 2);
    socket->write(bytes);
}

void FMRemote::handleLine(const QString &line)
{
    if (line.isEmpty())
        return;
    if (pendingLines++ > 0)
        pendingEvents.append(QLatin1Char('\n'));
    const qsizetype start = pendingEvents.size();
    pendingEvents.append(line);
    // One received line is one line of the pane.
    ConsoleLines::neutraliseSeparators(pendingEvents, start);

    using ConsoleLines::Reply;
    const Reply reply = ConsoleLines::readReply(
        line, isDataPort(port) ? ConsoleLines::Port::Data : ConsoleLines::Port::Command);
    switch (reply.kind) {
    case Reply::FillLevel:
        fillLevel = reply.level;
        break;
    case Reply::Registered:
        ui.registered->insertItem(ui.registered->count(),
                                  new QListWidgetItem(reply.name.toString()));
        break;
    case Reply::Unregistered:
        // Every entry of the name that is in the list now goes; one
        // registered after this line stays. While a slice is worked off,
        // what its time does not allow is removed in the next one.
        registeredRows->removeAll(reply.name.toString());
        removeUnregistered();
        break;
    case Reply::Nothing:
        break;
    }
}

// Removes entries of acknowledged unregistrations from the registered list
// until none is left or removalDeadline has passed.
void FMRemote::removeUnregistered()
{
    while (registeredRows->marked() > 0 && !removalDeadline.hasExpired())
        registeredRows->removeMarked(RemovalStep);
}

// Puts the lines handled since the last call into the events pane, in one
// insertion: one paragraph per line.
void FMRemote::showPending()
{
    if (pendingLines == 0)
        return;
    ui.events->appendLines(pendingEvents);
    announcer->linesShown(pendingEvents, pendingLines);
    pendingEvents.resize(0); // keeps the capacity for the next slice
    pendingLines = 0;
}
