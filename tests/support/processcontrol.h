// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef PROCESSCONTROL_H
#define PROCESSCONTROL_H

#include <QProcess>

// What the tests do to a server process from outside, on each platform:
// ask it to stop the way a user or the system does, end it as a crash
// would, and hold it.
//
// POSIX: SIGINT (Ctrl+C in its terminal), SIGTERM (the system's request),
// SIGSTOP and SIGCONT. Windows has no signals: a console program is asked
// to stop with Ctrl+C in its console, which the tests send through
// wincheck (tests/windows); each server gets a console of its own for that
// (prepare()), and holding it suspends its threads.
namespace ProcessControl {

// Call before starting the process.
void prepare(QProcess &process);

enum class StopRequest {
    Interrupt, // Ctrl+C
    Terminate, // SIGTERM; on Windows, where nothing sends that, Ctrl+C
};
bool requestStop(const QProcess &process, StopRequest request);

// Ends the process at once, as a crash would: nothing of its own runs any
// more, and the system closes what it held. True once it has ended.
//
// POSIX: SIGKILL. On Windows the process ends itself, from its main
// thread's next wait (Qt's event loop waits alertably): ended from outside,
// it could be stopped inside a socket call, and Wine then keeps that socket
// open for as long as its wine server runs, so the peer never learns that
// the connection is gone. A process that does not come to wait (one that
// is held) is ended from outside after the usual bound.
bool kill(QProcess &process);

// Holds every thread of the process, and lets them go on.
bool hold(qint64 processId);
bool release(qint64 processId);

} // namespace ProcessControl

#endif // PROCESSCONTROL_H
