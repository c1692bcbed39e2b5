// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef FMREMOTE_H
#define FMREMOTE_H

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>

#include <limits>

#include "ui_fmremoteui.h"

// Bytes that have arrived for the socket but are not yet read from the
// system (the kernel's receive queue); -1 where that cannot be asked.
int queuedInSystem(const QAbstractSocket *socket);

class LinesAnnouncer;
class QFile;
class QKeyEvent;
class QListWidgetItem;
class QTcpSocket;
class QTimer;
class TextRows;

// The operator console: one window that holds the connection to the
// Polyband server, the command history, the events pane and the RDS log
// playback. All of its work happens in the slots below.
class FMRemote : public QMainWindow
{
    Q_OBJECT

public:
    explicit FMRemote(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~FMRemote() override;

    // "Polyband Client v0.3": base of the window title and the about title.
    static QString titleBase();

protected slots:
    void about();
    void onConnect();
    void onLogStop();
    void onLogFile();
    void runCommand();
    void runHistory(QListWidgetItem *item);
    void unregister(QListWidgetItem *item);
    void tcpState(QAbstractSocket::SocketState state);
    void tcpError(QAbstractSocket::SocketError socketError);
    void tcpReady();
    void timeout();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    // A port above this one is a data port (fill-level reports, log
    // playback); this one and those below are command ports.
    static constexpr quint32 LastCommandPort = 4000;
    static bool isDataPort(quint32 port) { return port > LastCommandPort; }
    // The most the socket holds of what has arrived and is not yet handled.
    // Under a flood faster than the pane takes lines, the rest waits in the
    // system, whose full receive window holds the server back, instead of
    // growing this process without limit.
    static constexpr qint64 ReadBufferBound = qint64(1024) * 1024;

    void sendLine(const QString &line);
    int cutLine(char *data, int count);
    void handleLine(const QString &line);
    bool receive(QIODevice *source, int budget,
                 qint64 byteLimit = std::numeric_limits<qint64>::max());
    void forgetPartialLine();
    void drainSlice();
    void showPending();
    bool receiveBacklog() const;
    void reconnect();
    void applyTimerRule();
    void skipLogLine();
    void unregisterByKeyboard();
    void removeUnregistered();

    Ui::FMRemoteUI ui;
    QString host;
    quint32 port;
    QTcpSocket *socket;
    QFile *logFile;
    QTimer *timer;
    QString logPath;
    qint32 fillLevel;
    char rxBuffer[1024];
    qint32 rxLength;

    // Bytes at the start of rxBuffer already known to hold no terminator.
    qint32 rxScanned;
    // Set when an over-long line was dropped: its rest, up to and including
    // its terminator run, is dropped too.
    bool rxDiscarding;
    // Handled lines not yet in the events pane, separated by newlines.
    QString pendingEvents;
    int pendingLines;
    // Works off a backlog of received data one slice per event-loop pass.
    QTimer *drainTimer;
    int sliceLines;
    // When the pane was last repainted while a backlog was worked off.
    QElapsedTimer paneRepainted;
    // Between accepting the connection dialog and the new connection: how
    // much of what the old connection delivered is still to be handled, in
    // slices like any backlog, and the server to connect to afterwards.
    bool reconnecting;
    qint64 oldBytesLeft;
    QString nextHost;
    quint32 nextPort;
    // The playback is in the middle of skipping a log line that is too long.
    bool skippingLogLine;
    // The registered list's entries by name: the entries of an acknowledged
    // unregistration are found and removed in O(log n) each however long
    // the list is, and one of a name not in the list costs nothing.
    TextRows *registeredRows;
    // Until when entries of the registered list are removed before the rest
    // wait for the next slice: the end of the slice while a slice is worked
    // off, never otherwise.
    QDeadlineTimer removalDeadline;
    // Speaks new lines of the events pane to a screen reader.
    LinesAnnouncer *announcer;

    // Tests and the fuzzer reach the private state through this class.
    friend class FMRemoteProbe;
};

#endif // FMREMOTE_H
