// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "signalwatcher.h"

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>

#include <csignal>

#include <windows.h>

namespace {

// The console calls the handler on a thread of its own.
QMutex mutex;
SignalWatcher *active = nullptr;
QList<int> activeSignals;
// Set once the event loop has emitted received() for an event after which
// Windows ends the process.
HANDLE dealtWith = nullptr;

// How long the process may take to stop cleanly when its console closes;
// Windows itself ends it after about five seconds.
constexpr DWORD CloseGraceMs = 4000;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    int signalNumber;
    bool ending = false;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        signalNumber = SIGINT;
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        signalNumber = SIGTERM;
        ending = true;
        break;
    default:
        return FALSE;
    }

    {
        QMutexLocker lock(&mutex);
        if (!active || !activeSignals.contains(signalNumber))
            return FALSE;
        if (ending)
            ResetEvent(dealtWith);
        SignalWatcher *watcher = active;
        QMetaObject::invokeMethod(
            watcher,
            [watcher, signalNumber, ending]() {
                emit watcher->received(signalNumber);
                if (ending)
                    SetEvent(dealtWith);
            },
            Qt::QueuedConnection);
    }
    if (ending)
        WaitForSingleObject(dealtWith, CloseGraceMs);
    return TRUE;
}

} // namespace

SignalWatcher::SignalWatcher(const QList<int> &signalNumbers, QObject *parent)
    : QObject(parent), watched(signalNumbers)
{
    QMutexLocker lock(&mutex);
    if (active)
        return;
    if (!dealtWith)
        dealtWith = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!dealtWith || !SetConsoleCtrlHandler(&onConsoleEvent, TRUE))
        return;
    // A process started in a process group of its own ignores Ctrl+C until
    // it asks for it.
    SetConsoleCtrlHandler(nullptr, FALSE);
    active = this;
    activeSignals = watched;
    valid = true;
}

SignalWatcher::~SignalWatcher()
{
    if (!valid)
        return;
    SetConsoleCtrlHandler(&onConsoleEvent, FALSE);
    QMutexLocker lock(&mutex);
    active = nullptr;
    activeSignals.clear();
    // A handler still waiting need not wait for an event loop that is gone.
    SetEvent(dealtWith);
}
