// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "processcontrol.h"

#ifdef Q_OS_WIN
#include <windows.h>
#include <tlhelp32.h>
#else
#include <csignal>
#include <sys/types.h>
#endif

namespace ProcessControl {

#ifdef Q_OS_WIN

void prepare(QProcess &process)
{
    // QProcess shares its own console with the program where it has a
    // window; a console of the program's own lets Ctrl+C reach it alone.
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *arguments) {
        arguments->flags |= CREATE_NO_WINDOW;
        arguments->flags &= ~DWORD(CREATE_NEW_CONSOLE | DETACHED_PROCESS);
    });
}

bool requestStop(const QProcess &process, StopRequest)
{
    if (process.state() != QProcess::Running)
        return false;
    return QProcess::execute(QStringLiteral(POLYBAND_WINCHECK),
                             {QStringLiteral("ctrl"), QString::number(process.processId()),
                              QStringLiteral("c")})
           == 0;
}

namespace {

bool forEachThread(qint64 processId, DWORD (*action)(HANDLE))
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    int done = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != DWORD(processId))
            continue;
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        if (thread) {
            if (action(thread) != DWORD(-1))
                ++done;
            CloseHandle(thread);
        }
    }
    CloseHandle(snapshot);
    return done > 0;
}

} // namespace

bool hold(qint64 processId)
{
    return forEachThread(processId, [](HANDLE thread) { return SuspendThread(thread); });
}

bool release(qint64 processId)
{
    return forEachThread(processId, [](HANDLE thread) { return ResumeThread(thread); });
}

#else

void prepare(QProcess &)
{
}

bool requestStop(const QProcess &process, StopRequest request)
{
    if (process.state() != QProcess::Running)
        return false;
    return ::kill(pid_t(process.processId()), request == StopRequest::Interrupt ? SIGINT : SIGTERM)
           == 0;
}

bool hold(qint64 processId)
{
    return ::kill(pid_t(processId), SIGSTOP) == 0;
}

bool release(qint64 processId)
{
    return ::kill(pid_t(processId), SIGCONT) == 0;
}

#endif

} // namespace ProcessControl
