// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef BENCHUTIL_H
#define BENCHUTIL_H

#include <QByteArray>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <thread>

// Small helpers shared by the benchmarks.
namespace bench {

// Prints "name: value unit" and remembers it for the results file.
void report(const QString &name, double value, const QString &unit);
// Everything reported so far, one "name: value unit" per line.
QStringList reported();
// Appends the reported figures, with machine and date, to bench/results.md.
void appendResults(const QString &title);

// Runs one measurement in a process of its own, so that none inherits the
// heap another left behind: this program again with "--phase <phase>
// <lines>", which prints "key value" lines. Ends the benchmark, naming
// `bench`, when the child fails or prints nothing.
QMap<QByteArray, double> measureInChild(const char *bench, const char *phase, int lines);
// The same with the environment the child gets.
QMap<QByteArray, double> measureInChild(const char *bench, const char *phase, int lines,
                                        const QProcessEnvironment &environment);

// Resident memory of this process in bytes, after giving free heap back.
qint64 residentBytes();

// N lines of exactly `width` bytes each including CR LF, all different.
QByteArray floodLines(int count, int width = 40);

// A loopback server on its own thread: accepts one connection on a free
// command port and writes `payload` to it as fast as the socket takes it.
class FloodServer
{
public:
    explicit FloodServer(QByteArray payload);
    ~FloodServer();
    quint16 port() const { return listenPort; }

private:
    QByteArray data;
    int listenFd = -1;
    quint16 listenPort = 0;
    std::thread worker;
};

} // namespace bench

#endif // BENCHUTIL_H
