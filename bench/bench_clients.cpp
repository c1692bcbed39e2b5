// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// What the server does for clients that read slowly, pause, end their
// input early, sit idle on the data port, or arrive while the server is
// out of descriptors. Each case runs against a fresh server process.
// Usage: bench_clients [--server PROGRAM] [case...]
//   slow:BYTES:SECONDS   pipeline 200 000 STATUS, read BYTES a second
//   pause:SECONDS        pipeline 200 000 STATUS, read nothing for SECONDS, then all
//   halfclose:N          N commands, end of input, read until the server closes
//   datahalfclose:N      N lines of two blocks on the data port, then end of input
//   fill:SECONDS         lines a silent data client hears in SECONDS
//   descriptors          the descriptor limit lowered under a running server
// Default: slow:4096:75 slow:1024:75 pause:40 halfclose:1 halfclose:100
// halfclose:10000 datahalfclose:100 fill:10 descriptors

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "benchutil.h"
#include "serversupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stays empty unless main finds --server, and is set before the first case runs. When it is empty,
// startServer leaves the program of RunningServer as it is.
QString serverProgram;

// Measured on the steady clock, so a change of the system time during a case cannot shift its
// limits or results.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Returns a connected blocking socket that the caller has to close, or -1. A failed socket call
// needs no test of its own: connect then fails on the descriptor -1 and takes the same way out.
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
    return fd;
}

// Returns only once the server has started; otherwise qFatal ends the whole benchmark, so a case
// can use the ports without a check.
void startServer(RunningServer &server, const QStringList &arguments = {})
{
    if (!serverProgram.isEmpty())
        server.program = serverProgram;
    if (!server.start(QStringList{QStringLiteral("--quiet")} + arguments))
        qFatal("bench_clients: the server did not start: %s", server.errors.constData());
}

// What a reading client saw.
struct Received
{
    // Counts every line that ended in CR LF, ERR lines included.
    qint64 lines = 0;
    bool inOrder = true; // the four STATUS lines of each command, in turn
    bool reset = false;  // the connection ended with a reset, not an end of stream
    bool ended = false;  // the server ended the connection
    // Seconds since readReplies began, a pause included; meaningful only when ended is set.
    double endedAtS = 0;
    QByteArray lastLine;
};

// Cuts what arrives into lines and checks that STATUS replies come whole
// and in order.
class ReplyReader
{
public:
    // The pieces may be cut anywhere, even between CR and LF, so each is joined to the rest kept
    // from the call before. "STATUS qu" counts nothing yet; "eue\r\n" in the next piece completes
    // it as one line.
    void take(const char *data, ssize_t n, Received &got)
    {
        partial.append(data, n);
        qsizetype start = 0;
        for (;;) {
            const qsizetype end = partial.indexOf("\r\n", start);
            if (end < 0)
                break;
            const QByteArray line = partial.mid(start, end - start);
            start = end + 2;
            ++got.lines;
            got.lastLine = line;
            // An ERR line is counted and kept as the last line, but does not move the expected
            // position, so one that comes between two replies is not taken for a break in their
            // order.
            if (line.startsWith("ERR"))
                continue;
            static const char *const order[] = {"STATUS queue", "STATUS PI", "STATUS PS",
                                                "STATUS RT"};
            if (!line.startsWith(order[next]))
                got.inOrder = false;
            // After "STATUS RT" next is 3, and (3 + 1) % 4 leads back to "STATUS queue" for the
            // following command. The position moves on after a mismatch too; inOrder never becomes
            // true again.
            next = (next + 1) % 4;
        }
        // The finished lines are removed in one go, so the remaining bytes are shifted once per
        // call and not once per line. Without a complete line start is 0 and everything stays.
        partial.remove(0, start);
    }

private:
    QByteArray partial;
    int next = 0;
};

// Writes 200 000 STATUS commands as the server takes them, on a thread.
std::thread pipeline(int fd, const std::atomic<bool> &stop)
{
    // The flag is captured by reference: it must outlive the thread, so callers join before it
    // goes out of scope.
    return std::thread([fd, &stop]() {
        QByteArray commands;
        // Each command is 8 bytes, which makes 1,600,000 bytes in all, built beforehand so that
        // the loop only has to send.
        for (int i = 0; i < 200000; ++i)
            commands += "STATUS\r\n";
        qsizetype offset = 0;
        while (offset < commands.size() && !stop.load()) {
            pollfd p{fd, POLLOUT, 0};
            // The wait is limited to 100 ms so that stop is looked at even while the server takes
            // nothing; otherwise the join in the caller could hang.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            if (p.revents & (POLLERR | POLLHUP))
                return;
            // MSG_DONTWAIT makes send take just what fits now; a blocking send of the whole rest
            // would not return to check stop. MSG_NOSIGNAL turns a write to a closed connection
            // into an error instead of a SIGPIPE that would end the benchmark.
            const ssize_t n = ::send(fd, commands.constData() + offset,
                                     size_t(commands.size() - offset), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                offset += n;
            else if (n < 0 && errno != EAGAIN)
                return;
        }
    });
}

// Reads at most `rate` bytes a second (0: as fast as it comes) from
// `fromS` on, until `untilS` or the end of the connection.
void readReplies(int fd, int rate, double fromS, double untilS, Received &got)
{
    const auto start = Clock::now();
    ReplyReader reader;
    char buffer[65536];
    while (secondsSince(start) < untilS) {
        const double now = secondsSince(start);
        // During the pause nothing is received, so unread replies pile up towards the server. An
        // end of the connection in this time is noticed only afterwards, which makes endedAtS at
        // least fromS.
        if (now < fromS) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        size_t want = sizeof buffer;
        // A tenth of the rate is read per round, with 100 ms of sleep after it: 4096 gives 409
        // bytes a round, so at most about 4090 a second. A rate other than 0 has to be at least
        // 10, since asking for 0 bytes returns 0, which counts as the end of the stream.
        if (rate > 0)
            want = size_t(qMin<qint64>(qint64(sizeof buffer), rate / 10));
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, want, 0);
        if (n == 0 || n < 0) {
            got.ended = true;
            // Other receive errors also count as an end, but not as a reset.
            got.reset = n < 0 && errno == ECONNRESET;
            got.endedAtS = secondsSince(start);
            return;
        }
        reader.take(buffer, n, got);
        if (rate > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void reportReading(const QString &prefix, const Received &got, double seconds)
{
    bench::report(prefix + QStringLiteral("cut_off"), got.ended ? 1 : 0,
                  QStringLiteral("(1: the server ended the connection)"));
    // A connection that held to the end is reported with the full duration, so 75 s beside a
    // cut_off of 0 means that it outlasted the case.
    bench::report(prefix + QStringLiteral("ended_at"), got.ended ? got.endedAtS : seconds,
                  QStringLiteral("s"));
    bench::report(prefix + QStringLiteral("reset"), got.reset ? 1 : 0,
                  QStringLiteral("(1: ended by a reset)"));
    bench::report(prefix + QStringLiteral("lines_received"), double(got.lines),
                  QStringLiteral("lines"));
    bench::report(prefix + QStringLiteral("replies_in_order"), got.inOrder ? 1 : 0,
                  QStringLiteral("(1: every STATUS reply whole, in order)"));
    bench::report(prefix + QStringLiteral("last_line_err_closing"),
                  got.lastLine.startsWith("ERR closing") ? 1 : 0,
                  QStringLiteral("(last line: ") + QString::fromUtf8(got.lastLine.left(50)) + u')');
}

void slowReader(int rate, int seconds)
{
    RunningServer server;
    startServer(server);
    const int fd = connectLoopback(server.commandPort);
    std::atomic<bool> stop{false};
    std::thread writer = pipeline(fd, stop);
    Received got;
    readReplies(fd, rate, 0, seconds, got);
    // The order matters: the flag lets a writer stuck on a full socket finish, the join waits for
    // it, and only then is the descriptor closed, so that the thread cannot write to a number
    // already in use for something else.
    stop = true;
    writer.join();
    ::close(fd);
    reportReading(QStringLiteral("slow_%1_bytes_a_second_").arg(rate), got, seconds);
}

void pausedReader(int pauseS)
{
    RunningServer server;
    startServer(server);
    const int fd = connectLoopback(server.commandPort);
    std::atomic<bool> stop{false};
    std::thread writer = pipeline(fd, stop);
    Received got;
    // Rate 0 reads without throttling. With a pause of 40 the reading runs from second 40 to
    // second 70 at the latest.
    readReplies(fd, 0, pauseS, pauseS + 30.0, got);
    stop = true;
    writer.join();
    ::close(fd);
    reportReading(QStringLiteral("paused_%1_s_").arg(pauseS), got, pauseS + 30.0);
}

// Sends everything, ends its input and reads until the server closes.
void halfClose(bool dataPort, int count)
{
    RunningServer server;
    startServer(server);
    const int fd = connectLoopback(dataPort ? server.dataPort : server.commandPort);
    QByteArray lines;
    for (int i = 0; i < count; ++i)
        lines += dataPort ? "D3C2 0408\r\n" : "EVENTS\r\n";
    std::atomic<bool> stop{false};
    // Sending has its own thread so that replies are read meanwhile. With one thread, a large
    // count could fill the buffers in both directions and leave each side waiting for the other.
    // Only when all lines are out does the thread end the input; the receiving direction stays
    // open.
    std::thread writer([&]() {
        qsizetype offset = 0;
        while (offset < lines.size()) {
            const ssize_t n = ::send(fd, lines.constData() + offset, size_t(lines.size() - offset),
                                     MSG_NOSIGNAL);
            if (n <= 0)
                return;
            offset += n;
        }
        ::shutdown(fd, SHUT_WR);
    });
    const auto start = Clock::now();
    QByteArray all;
    char buffer[65536];
    bool reset = false;
    bool closed = false;
    while (secondsSince(start) < 30) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            // Here every receive error counts as a reset, not just ECONNRESET.
            reset = n < 0;
            closed = true;
            break;
        }
        all.append(buffer, n);
    }
    writer.join();
    ::close(fd);
    // Just the start of each line is compared, so the CR that split leaves at the end does no
    // harm, and the empty piece after the last LF does not count.
    const QByteArray expected = dataPort ? "ERR rejected" : "EVENTS ";
    qint64 replies = 0;
    for (const QByteArray &line : all.split('\n'))
        replies += line.startsWith(expected);
    const QString prefix = QStringLiteral("%1half_close_%2_")
                               .arg(dataPort ? QStringLiteral("data_") : QString())
                               .arg(count);
    bench::report(prefix + QStringLiteral("replies"), double(replies),
                  QStringLiteral("of %1").arg(count));
    // Both a reset and 30 s without an end give 0.
    bench::report(prefix + QStringLiteral("closed_by_server"), closed && !reset ? 1 : 0,
                  QStringLiteral("(1: an end of stream within 30 s)"));
}

// The client sends nothing after connecting, so whatever it counts came from the server unasked.
void fillLines(int seconds)
{
    RunningServer server;
    startServer(server);
    const int fd = connectLoopback(server.dataPort);
    const auto start = Clock::now();
    qint64 lines = 0;
    char buffer[4096];
    while (secondsSince(start) < seconds) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        // Counting LF bytes needs no buffer for lines cut between two reads; an unfinished last
        // line is not counted.
        for (ssize_t i = 0; i < n; ++i)
            lines += buffer[i] == '\n';
    }
    ::close(fd);
    bench::report(QStringLiteral("idle_data_client_lines"), double(lines),
                  QStringLiteral("lines in %1 s").arg(seconds));
    // Scaled to 1200 seconds: 5 lines in 10 s become 600. The duration must not be 0.
    bench::report(QStringLiteral("idle_data_client_lines_per_20_min"),
                  double(lines) * 1200.0 / seconds, QStringLiteral("lines"));
}

// User and system time together since the process began, so callers take the difference of two
// readings. An unreadable stat file gives 0.
double cpuSecondsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The program name stands in parentheses and may itself hold blanks or parentheses, so
    // splitting starts behind the last one. Skipping ") " puts field 3 at index 0, and thus field
    // 14 at index 11.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong())
           / double(sysconf(_SC_CLK_TCK));
}

// The first line a fresh client gets within the time, or nothing.
QByteArray answered(quint16 port, int timeoutMs, double *ms)
{
    // The clock starts before the connect, so the time reported covers connecting, waiting and the
    // answer.
    const auto start = Clock::now();
    const int fd = connectLoopback(port);
    // Without a connection *ms keeps the value it had.
    if (fd < 0)
        return {};
    ::send(fd, "EVENTS\r\n", 8, MSG_NOSIGNAL);
    QByteArray got;
    char buffer[1024];
    while (!got.contains('\n') && secondsSince(start) * 1000 < timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    ::close(fd);
    *ms = secondsSince(start) * 1000;
    // A partial line counts as no answer; trimmed drops the CR.
    return got.contains('\n') ? got.left(got.indexOf('\n')).trimmed() : QByteArray();
}

void descriptorLimit()
{
    RunningServer server;
    startServer(server);
    const qint64 pid = server.process.processId();
    // Lower the limit under the running server so that two more clients
    // fit: a new descriptor takes the lowest free number, which must stay
    // below the limit.
    QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // The entries are named by descriptor number. QDir::System is needed because links to sockets
    // and pipes point to no real path and would be left out of the list.
    QSet<int> used;
    for (const QString &name :
         fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        used.insert(name.toInt());
    int lowestFree = 0;
    while (used.contains(lowestFree))
        ++lowestFree;
    // With 0 to 11 in use, lowestFree is 12 and the limit 14: 12 and 13 can still be given out, 14
    // cannot. Descriptors already open are not affected.
    const rlimit lowered{rlim_t(lowestFree + 2), rlim_t(lowestFree + 2)};
    if (::prlimit(pid_t(pid), RLIMIT_NOFILE, &lowered, nullptr) != 0)
        qFatal("bench_clients: prlimit: %s", strerror(errno));
    // These two clients use up the free numbers and stay connected until the measurement is over.
    QList<int> held;
    for (int i = 0; i < 2; ++i)
        held.append(connectLoopback(server.commandPort));
    double ms = 0;
    // Gives the server time to accept both, so that this work is not counted in the CPU time
    // measured next.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpuBefore = cpuSecondsOf(pid);
    const auto start = Clock::now();
    // The connect can succeed although the server has no descriptor left, because the kernel
    // completes it in the listen queue; what is measured is the wait for a line.
    const QByteArray whileFull = answered(server.commandPort, 5000, &ms);
    const double waited = secondsSince(start);
    const double cpu = cpuSecondsOf(pid) - cpuBefore;
    bench::report(QStringLiteral("descriptors_exhausted_client_answered"),
                  whileFull.isEmpty() ? 0 : 1,
                  QStringLiteral("(1: a line within 5 s: %1)").arg(QString::fromUtf8(whileFull)));
    // 2.5 s of CPU time in a wait of 5 s give 50. A server that keeps retrying accept without a
    // break would come near 100.
    bench::report(QStringLiteral("descriptors_exhausted_server_cpu"), 100.0 * cpu / waited,
                  QStringLiteral("% of a core while a client waited"));
    for (int fd : held)
        ::close(fd);
    // Closing the held clients lets the server free their descriptors, so a new client should now
    // fit below the limit, which remains lowered.
    const QByteArray afterwards = answered(server.commandPort, 10000, &ms);
    bench::report(QStringLiteral("descriptors_freed_client_served"),
                  afterwards.startsWith("EVENTS") ? 1 : 0,
                  QStringLiteral("(1: EVENTS answered within 10 s)"));
    bench::report(QStringLiteral("descriptors_freed_answer_time"), ms, QStringLiteral("ms"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList cases = app.arguments().mid(1);
    // The option is recognised only in first place and with a value after it; elsewhere it is
    // taken for a case name and ends the run as unknown.
    if (cases.size() >= 2 && cases.first() == QLatin1String("--server")) {
        serverProgram = cases.at(1);
        cases = cases.mid(2);
    }
    if (cases.isEmpty())
        cases = QStringLiteral("slow:4096:75 slow:1024:75 pause:40 halfclose:1 halfclose:100 "
                               "halfclose:10000 datahalfclose:100 fill:10 descriptors")
                    .split(u' ');
    for (const QString &wanted : std::as_const(cases)) {
        const QStringList parts = wanted.split(u':');
        const QString &name = parts.first();
        // A part that is absent or not a number becomes 0: slow:4096:75 gives 4096 and 75,
        // descriptors gives 0 and 0, which it ignores.
        const int a = parts.value(1).toInt();
        const int b = parts.value(2).toInt();
        if (name == QLatin1String("slow"))
            slowReader(a, b);
        else if (name == QLatin1String("pause"))
            pausedReader(a);
        else if (name == QLatin1String("halfclose"))
            halfClose(false, a);
        else if (name == QLatin1String("datahalfclose"))
            halfClose(true, a);
        else if (name == QLatin1String("fill"))
            fillLines(a);
        else if (name == QLatin1String("descriptors"))
            descriptorLimit();
        else
            qFatal("bench_clients: unknown case %s", qPrintable(wanted));
    }
    // Reached only when every case has run; a qFatal on the way ends the program before this call.
    bench::appendResults(QStringLiteral(
        "Server promises: slow, pausing and half-closing clients, fill reports, descriptors "
        "(bench_clients)"));
    return 0;
}
