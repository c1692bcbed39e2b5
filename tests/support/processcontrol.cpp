// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "processcontrol.h"

#include "waits.h"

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

// The thread that started first: the program's main thread, where its
// event loop runs. 0 if there is none.
DWORD mainThreadOf(qint64 processId)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    DWORD first = 0;
    ULARGE_INTEGER firstStart = {};
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != DWORD(processId))
            continue;
        HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        if (!thread)
            continue;
        FILETIME created, exited, kernel, user;
        if (GetThreadTimes(thread, &created, &exited, &kernel, &user)) {
            ULARGE_INTEGER start;
            start.LowPart = created.dwLowDateTime;
            start.HighPart = created.dwHighDateTime;
            if (!first || start.QuadPart < firstStart.QuadPart) {
                first = entry.th32ThreadID;
                firstStart = start;
            }
        }
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return first;
}

// Has the process's main thread end the process as soon as it waits
// alertably: a user APC that calls NtTerminateProcess on its own process,
// with the exit code QProcess::kill() gives (a crash to QProcess). ntdll
// lies at the same address in every process.
bool endAtNextWait(qint64 processId)
{
    using QueueApc = LONG(NTAPI *)(HANDLE, PVOID, PVOID, PVOID, PVOID);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll)
        return false;
    const auto queueApc = reinterpret_cast<QueueApc>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "NtQueueApcThread")));
    const FARPROC terminate = GetProcAddress(ntdll, "NtTerminateProcess");
    const DWORD threadId = mainThreadOf(processId);
    if (!queueApc || !terminate || !threadId)
        return false;
    HANDLE thread = OpenThread(THREAD_SET_CONTEXT, FALSE, threadId);
    if (!thread)
        return false;
    constexpr ULONG_PTR killedExitCode = 0xf291;
    const bool queued = queueApc(thread, reinterpret_cast<PVOID>(terminate),
                                 reinterpret_cast<PVOID>(GetCurrentProcess()),
                                 reinterpret_cast<PVOID>(killedExitCode), nullptr)
                        >= 0;
    CloseHandle(thread);
    return queued;
}

} // namespace

bool kill(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return true;
    if (endAtNextWait(process.processId()) && process.waitForFinished(WaitTimeoutMs))
        return true;
    process.kill();
    return process.waitForFinished(WaitTimeoutMs);
}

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

bool kill(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return true;
    process.kill();
    return process.waitForFinished(WaitTimeoutMs);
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
