// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Preloaded into the tests that run under Debian 12's qemu-user (7.2) for
// the arm64 build (tools/arm64.sh): a syscall() that answers one question
// with EINVAL and passes every other call on to the C library.
//
// Qt 6.4 starts processes through its forkfd code, which first asks the
// kernel whether waitid() takes a pidfd (a raw waitid(P_PIDFD, ...)). The
// host kernel says yes through the emulator, but qemu-user 7.2 then refuses
// the clone(CLONE_PIDFD) that Qt relies on with EINVAL, and every
// QProcess::start fails with "fork failure: Invalid argument". Told that
// waitid(P_PIDFD) is not there, Qt starts processes with fork() instead,
// as on a kernel older than 5.4. Real arm64 kernels need none of this.

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <sys/syscall.h>

namespace {

// waitid()'s idtype for a pidfd (linux/wait.h).
constexpr long pidfdIdType = 3;

using SyscallFunction = long (*)(long, ...);

// The C library's syscall(), looked up once. An atomic rather than a local
// static: the guard of a local static would pull the C++ runtime into every
// process the library is preloaded into.
std::atomic<SyscallFunction> next{nullptr};

SyscallFunction nextSyscall()
{
    SyscallFunction found = next.load(std::memory_order_relaxed);
    if (found == nullptr) {
        found = reinterpret_cast<SyscallFunction>(dlsym(RTLD_NEXT, "syscall"));
        next.store(found, std::memory_order_relaxed);
    }
    return found;
}

} // namespace

extern "C" long syscall(long number, ...)
{
    // Every system call takes at most six arguments, each a register wide:
    // the C library's own syscall() reads six whatever the caller passed.
    va_list list;
    va_start(list, number);
    long arguments[6];
    for (long &argument : arguments)
        argument = va_arg(list, long);
    va_end(list);
    if (number == SYS_waitid && arguments[0] == pidfdIdType) {
        errno = EINVAL;
        return -1;
    }
    const SyscallFunction next = nextSyscall();
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4],
                arguments[5]);
}
