// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The server's round trip for a well-behaved client while N other clients
// pipeline STATUS without pause and read every reply as fast as they can,
// or, written Ns, read none of them.
// Usage: bench_fairness [--server PROGRAM] [N...|Ns...] (default 1 16 60 120s)

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "benchutil.h"
#include "serversupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// A round trip that takes longer than this counts as no reply.
constexpr int giveUpMs = 3000;
constexpr int samples = 40;

QString serverProgram; // another build's server, for figures before a change

int connectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Writes STATUS commands whenever the socket takes them and throws the
// replies away (or leaves them unread), until told to stop.
void flood(int fd, bool reads, const std::atomic<bool> &stop)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    QByteArray commands;
    for (int i = 0; i < 4096; ++i)
        commands += "STATUS\r\n";
    qsizetype offset = 0;
    char sink[65536];
    while (!stop.load(std::memory_order_relaxed)) {
        pollfd p{fd, short(reads ? POLLIN | POLLOUT : POLLOUT), 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        if (p.revents & (POLLERR | POLLHUP))
            return;
        if (p.revents & POLLIN) {
            if (::read(fd, sink, sizeof sink) == 0)
                return;
        }
        if (p.revents & POLLOUT) {
            const ssize_t n = ::write(fd, commands.constData() + offset, commands.size() - offset);
            if (n > 0)
                offset = (offset + n) % commands.size();
        }
    }
}

// One EVENTS command and the time until its reply line is in, in ms.
double roundTrip(int fd)
{
    static const char command[] = "EVENTS\r\n";
    const auto start = Clock::now();
    if (::write(fd, command, sizeof command - 1) != sizeof command - 1)
        return giveUpMs;
    QByteArray got;
    while (!got.contains("EVENTS ") || !got.endsWith('\n')) {
        const int left = giveUpMs
                         - int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now()
                                                                                     - start)
                                   .count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0)
            return giveUpMs;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return giveUpMs;
        got.append(buffer, n);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void measure(int hostile, bool reading)
{
    RunningServer server;
    if (!serverProgram.isEmpty())
        server.program = serverProgram;
    // More clients than the default allowance of a port: the floods and
    // the client measured all get in.
    if (!server.start({QStringLiteral("--quiet"), QStringLiteral("--max-clients"),
                       QString::number(hostile + 4)})) {
        qFatal("bench_fairness: the server did not start: %s", server.errors.constData());
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> floods;
    std::vector<int> fds;
    for (int i = 0; i < hostile; ++i) {
        const int fd = connectLoopback(server.commandPort);
        if (fd < 0)
            qFatal("bench_fairness: flood client %d could not connect", i);
        fds.push_back(fd);
        floods.emplace_back(flood, fd, reading, std::cref(stop));
    }
    // Let the floods reach full speed.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const int fd = connectLoopback(server.commandPort);
    if (fd < 0)
        qFatal("bench_fairness: the measured client could not connect");
    std::vector<double> times;
    int unanswered = 0;
    for (int i = 0; i < samples; ++i) {
        const double ms = roundTrip(fd);
        times.push_back(ms);
        if (ms >= giveUpMs) {
            ++unanswered;
            // Its reply may still come; a fresh connection starts clean.
            ::close(fd);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (unanswered == 0)
        ::close(fd);
    stop = true;
    for (std::thread &t : floods)
        t.join();
    for (int f : fds)
        ::close(f);
    std::sort(times.begin(), times.end());
    const QString prefix = reading ? QStringLiteral("fairness_%1_floods_").arg(hostile)
                                   : QStringLiteral("fairness_%1_unread_floods_").arg(hostile);
    bench::report(prefix + QStringLiteral("median_round_trip"), times[times.size() / 2],
                  QStringLiteral("ms"));
    bench::report(prefix + QStringLiteral("max_round_trip"), times.back(), QStringLiteral("ms"));
    bench::report(prefix + QStringLiteral("unanswered"), unanswered,
                  QStringLiteral("commands (3 s without reply)"));
    server.process.kill();
    server.process.waitForFinished();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList counts = app.arguments().mid(1);
    if (counts.size() >= 2 && counts.first() == QLatin1String("--server")) {
        serverProgram = counts.at(1);
        counts = counts.mid(2);
    }
    if (counts.isEmpty())
        counts = {QStringLiteral("1"), QStringLiteral("16"), QStringLiteral("60"),
                  QStringLiteral("120s")};
    for (const QString &count : std::as_const(counts)) {
        const bool silent = count.endsWith(u's');
        measure((silent ? count.chopped(1) : count).toInt(), !silent);
    }
    bench::appendResults(QStringLiteral(
        "Server fairness: a client's round trip while others pipeline STATUS (bench_fairness)"));
    return 0;
}
