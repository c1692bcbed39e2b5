// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef SIGNALWATCHER_H
#define SIGNALWATCHER_H

#include <QList>
#include <QObject>

class QSocketNotifier;

// Turns POSIX signals into a Qt signal on the event loop's thread. The
// handler only writes the signal number into a socket pair; a notifier on
// the other end emits received() from the event loop, where anything may
// be done safely.
class SignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit SignalWatcher(const QList<int> &signalNumbers, QObject *parent = nullptr);
    ~SignalWatcher() override;

    bool isValid() const { return notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    static void handler(int signalNumber);
    void readPending();

    QList<int> watched;
    QSocketNotifier *notifier = nullptr;
};

#endif // SIGNALWATCHER_H
