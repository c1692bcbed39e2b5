// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "benchutil.h"

#include <QDateTime>
#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTextStream>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace bench {

static QStringList &figures()
{
    static QStringList list;
    return list;
}

void report(const QString &name, double value, const QString &unit)
{
    const QString line = QStringLiteral("%1: %2 %3").arg(name, QString::number(value, 'g', 6), unit);
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
    figures().append(line);
}

QStringList reported()
{
    return figures();
}

static QString cpuModel()
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : cpuinfo.readAll().split('\n')) {
            if (line.startsWith("model name"))
                return QString::fromLatin1(line.mid(line.indexOf(':') + 1).trimmed());
        }
    }
    return QSysInfo::currentCpuArchitecture();
}

void appendResults(const QString &title)
{
    QFile file(QStringLiteral(POLYBAND_SOURCE_DIR "/bench/results.md"));
    const bool fresh = !file.exists();
    if (!file.open(QIODevice::Append | QIODevice::Text))
        return;
    QTextStream out(&file);
    if (fresh)
        out << "# Benchmark results\n\nEach run appends its figures; `make bench` reruns them all.\n";
    out << "\n## " << title << "\n\n"
        << "- date: " << QDateTime::currentDateTimeUtc().toString(Qt::ISODate) << "\n"
        << "- machine: " << QSysInfo::machineHostName() << ", " << cpuModel() << ", "
        << sysconf(_SC_NPROCESSORS_ONLN) << " cores, " << QSysInfo::prettyProductName() << ", Qt "
        << qVersion() << "\n\n```\n";
    for (const QString &line : figures())
        out << line << "\n";
    out << "```\n";
}

qint64 residentBytes()
{
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

QByteArray floodLines(int count, int width)
{
    QByteArray all;
    all.reserve(qsizetype(count) * width);
    const int textWidth = width - 2;
    for (int i = 0; i < count; ++i) {
        QByteArray line = "EVT CLOCK " + QByteArray::number(i);
        line.append(textWidth - line.size(), '.');
        all.append(line);
        all.append("\r\n");
    }
    return all;
}

FloodServer::FloodServer(QByteArray payload) : data(std::move(payload))
{
    listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // A command port: 4000 or below, so the console reads the lines as
    // events and acknowledgements, not as fill-level reports.
    for (quint16 candidate = 3900; candidate > 2000; --candidate) {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(candidate);
        if (::bind(listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            listenPort = candidate;
            break;
        }
    }
    ::listen(listenFd, 1);
    worker = std::thread([this]() {
        const int client = ::accept(listenFd, nullptr, nullptr);
        if (client < 0)
            return;
        const char *p = data.constData();
        qsizetype left = data.size();
        while (left > 0) {
            const ssize_t sent = ::send(client, p, size_t(left), MSG_NOSIGNAL);
            if (sent <= 0)
                break;
            p += sent;
            left -= sent;
        }
        // Keep the connection open: a close would be a state change of its own.
        char sink[256];
        while (::recv(client, sink, sizeof sink, 0) > 0) {
        }
        ::close(client);
    });
}

FloodServer::~FloodServer()
{
    ::shutdown(listenFd, SHUT_RDWR);
    ::close(listenFd);
    // The worker ends when the client has gone.
    if (worker.joinable())
        worker.join();
}

QMap<QByteArray, double> measureInChild(const char *bench, const char *phase, int lines)
{
    return measureInChild(bench, phase, lines, QProcessEnvironment::systemEnvironment());
}

QMap<QByteArray, double> measureInChild(const char *bench, const char *phase, int lines,
                                        const QProcessEnvironment &environment)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--phase"), QString::fromLatin1(phase), QString::number(lines)});
    child.waitForFinished(-1);
    QMap<QByteArray, double> values;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            values.insert(parts.at(0), parts.at(1).toDouble());
    }
    if (child.exitCode() != 0 || values.isEmpty())
        qFatal("%s: the %s measurement failed", bench, phase);
    return values;
}

} // namespace bench
