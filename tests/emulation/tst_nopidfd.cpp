// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The library preloaded under Debian 12's qemu-user (nopidfd.cpp), linked
// into this test so that its syscall() comes before the C library's: it
// refuses exactly the pidfd probe of waitid(), every other system call
// reaches the kernel with all its arguments, and Qt still starts processes.

#include <QProcess>
#include <QtTest>

#include <cerrno>
#include <climits>
#include <csignal>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

class TestNoPidfd : public QObject
{
    Q_OBJECT

private slots:
    void pidfdProbeIsRefused();
    void otherCallsReachTheKernel();
    void processesStillStart();
};

// Qt's probe: waitid(P_PIDFD, ...) on no pidfd at all. A kernel that knows
// P_PIDFD answers EBADF or ECHILD, an older one EINVAL.
void TestNoPidfd::pidfdProbeIsRefused()
{
    constexpr long pidfdIdType = 3;
    errno = 0;
    const long result = syscall(SYS_waitid, pidfdIdType, INT_MAX, nullptr, WEXITED | WNOHANG,
                                nullptr);
    const int error = errno;
    QCOMPARE(result, -1L);
    QCOMPARE(error, EINVAL);
}

void TestNoPidfd::otherCallsReachTheKernel()
{
    // No argument.
    QCOMPARE(syscall(SYS_getpid), long(getpid()));

    // Three, a pointer among them: the bytes arrive through a pipe.
    int pipeEnds[2];
    QCOMPARE(pipe(pipeEnds), 0);
    const char sent[] = "polyband";
    QCOMPARE(syscall(SYS_write, pipeEnds[1], sent, sizeof sent), long(sizeof sent));
    char received[sizeof sent] = {};
    QCOMPARE(read(pipeEnds[0], received, sizeof received), ssize_t(sizeof received));
    QCOMPARE(QByteArray(received), QByteArray(sent));
    close(pipeEnds[0]);
    close(pipeEnds[1]);

    // Five, through the very call the probe uses, with another idtype: the
    // child's exit code comes back in the siginfo_t.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0)
        _exit(7);
    siginfo_t info = {};
    QCOMPARE(syscall(SYS_waitid, long(P_PID), long(child), &info, long(WEXITED), nullptr), 0L);
    QCOMPARE(info.si_pid, child);
    QCOMPARE(info.si_code, int(CLD_EXITED));
    QCOMPARE(info.si_status, 7);
}

// Told there is no pidfd, Qt starts processes with fork(): what every test
// that runs the bundled server needs under the emulator.
void TestNoPidfd::processesStillStart()
{
    QProcess process;
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("echo started; exit 3")});
    QVERIFY2(process.waitForStarted(60000), qPrintable(process.errorString()));
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 3);
    QCOMPARE(process.readAllStandardOutput(), QByteArray("started\n"));
}

QTEST_GUILESS_MAIN(TestNoPidfd)
#include "tst_nopidfd.moc"
