// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef SIGNALWATCHER_H
#define SIGNALWATCHER_H

#include <QList>
#include <QObject>

class QSocketNotifier;

// Turns a request to stop from outside into a Qt signal on the event loop's
// thread, where anything may be done safely.
//
// POSIX: the given signals (SIGINT, SIGTERM). The handler only writes the
// signal number into a socket pair; a notifier on the other end emits
// received() from the event loop.
//
// Windows has no such signals; its console sends events instead, on a
// thread of their own: Ctrl+C and Ctrl+Break arrive as SIGINT, the console
// window being closed (and the user logging off, the system shutting down)
// as SIGTERM. For those Windows ends the process once the handler returns,
// so the handler waits until the event loop has dealt with received() (a
// few seconds at most).
class SignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SignalWatcher(const QList<int> &signalNumbers, QObject *parent = nullptr);
    ~SignalWatcher() override;

    bool isValid() const { return valid; }

signals:
    void received(int signalNumber);

private:
    QList<int> watched;
    bool valid = false;
#ifndef Q_OS_WIN
    void readPending();
    QSocketNotifier *notifier = nullptr;
#endif
};

#endif // SIGNALWATCHER_H
