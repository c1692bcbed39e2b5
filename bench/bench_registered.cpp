// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The registered list at length. A server acknowledges registrations, then
// unregistrations, each batch written at once:
// - absent: 100 000 registrations, then 20 000 unregistrations of names
//   that are not in the list;
// - in_order: 100 000 registrations of different names, then their 100 000
//   unregistrations in the order they were registered;
// - shuffled: the same, the unregistrations in a shuffled order;
// - newest_first: the same, the newest registration unregistered first;
// - five_names: 200 000 registrations of five names in turn, then one
//   unregistration of each.
// For each batch: how long the console takes to work it off (wall and CPU
// time) and the longest the event loop was held up meanwhile, which is how
// long a typed key waits (the input delay). A batch not worked off within
// the limit is reported as such, with the entries still left to go.
//
// Usage: bench_registered [entries [limit-seconds [case...]]]
//   entries: the list length of the cases (default 100 000; five_names
//   registers twice as many); limit-seconds: the most a batch may take
//   (default 60); cases: the ones to run by name (absent, in_order,
//   shuffled, newest_first, five_names), all of them when none is named.

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <random>
#include <vector>

#include "benchconsole.h"
#include "benchutil.h"
#include "testsupport.h"

using namespace bench;

namespace {

QByteArray acknowledgement(const char *verb, const QByteArray &name)
{
    return QByteArray(verb) + " ok: " + name + "\r\n";
}

QByteArray acknowledgements(const char *verb, const std::vector<QByteArray> &names)
{
    QByteArray out;
    for (const QByteArray &name : names)
        out += acknowledgement(verb, name);
    return out;
}

std::vector<QByteArray> numberedNames(const char *prefix, int count)
{
    std::vector<QByteArray> names;
    names.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        names.push_back(prefix + QByteArray::number(i));
    return names;
}

struct Case
{
    QString kind;
    QString name;
    std::vector<QByteArray> registrations;
    std::vector<QByteArray> unregistrations;
    int entriesAfter = 0;
};

struct Phase
{
    bool workedOff = false;
    double wallMs = 0;
    double cpuMs = 0;
    Stall stall;
};

// Writes the batch without waiting for it to leave, as a server that sends
// faster than the console reads does, and runs the event loop until the
// last of its lines is shown and the list has `entries` entries.
Phase runBatch(Console &console, QTcpSocket *client, const QByteArray &batch, const QString &last,
               QListWidget *list, int entries, int limitMs)
{
    Phase phase;
    QElapsedTimer clock;
    double cpuStart = 0;
    phase.stall = longestStall(
        [&]() {
            clock.start();
            cpuStart = threadCpuSeconds();
            client->write(batch);
            phase.workedOff = spinUntil(
                [&]() {
                    return list->count() == entries
                           && console.document()->lastBlock().text() == last;
                },
                limitMs, 1);
            phase.wallMs = clock.nsecsElapsed() / 1e6;
            phase.cpuMs = (threadCpuSeconds() - cpuStart) * 1e3;
        },
        200);
    return phase;
}

void reportPhase(const QString &name, const Phase &phase, QListWidget *list, int entries)
{
    report(name + QStringLiteral("_wall"), phase.wallMs, QStringLiteral("ms"));
    report(name + QStringLiteral("_cpu"), phase.cpuMs, QStringLiteral("ms"));
    report(name + QStringLiteral("_input_delay"), phase.stall.wallMs, QStringLiteral("ms"));
    report(name + QStringLiteral("_worked_off"), phase.workedOff ? 1 : 0, QStringLiteral("flag"));
    if (!phase.workedOff)
        report(name + QStringLiteral("_entries_left"), std::abs(list->count() - entries),
               QStringLiteral("entries"));
}

void runCase(const Case &c, int limitMs)
{
    Console console;
    LoopbackServer server(LoopbackServer::CommandPort);
    connectThroughDialog(console.window, QStringLiteral("127.0.0.1"), server.port());
    if (!server.waitForClient())
        qFatal("bench_registered: the console did not connect");
    QListWidget *list = FMRemoteProbe::ui(console.window).registered;
    const int listed = int(c.registrations.size());

    const Phase reg = runBatch(console, server.client(), acknowledgements("REG", c.registrations),
                               QString::fromLatin1("REG ok: " + c.registrations.back()), list,
                               listed, limitMs);
    reportPhase(c.name + QStringLiteral("_reg"), reg, list, listed);
    if (!reg.workedOff)
        return;

    const Phase unr = runBatch(console, server.client(), acknowledgements("UNR", c.unregistrations),
                               QString::fromLatin1("UNR ok: " + c.unregistrations.back()), list,
                               c.entriesAfter, limitMs);
    reportPhase(c.name + QStringLiteral("_unr"), unr, list, c.entriesAfter);
    report(c.name + QStringLiteral("_total_wall"), reg.wallMs + unr.wallMs, QStringLiteral("ms"));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int entries = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    const int limitMs = (argc > 2 ? QByteArray(argv[2]).toInt() : 60) * 1000;
    if (entries < 5 || limitMs <= 0)
        qFatal("usage: bench_registered [entries (5 or more) [limit-seconds]]");

    std::vector<Case> cases;
    const std::vector<QByteArray> names = numberedNames("E", entries);
    const QString n = QString::number(entries);

    cases.push_back({QStringLiteral("absent"),
                     QStringLiteral("absent_%1_unr_%2").arg(n).arg(entries / 5), names,
                     numberedNames("X", entries / 5), entries});
    cases.push_back(
        {QStringLiteral("in_order"), QStringLiteral("in_order_%1").arg(n), names, names, 0});

    std::vector<QByteArray> shuffled = names;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(20270102));
    cases.push_back(
        {QStringLiteral("shuffled"), QStringLiteral("shuffled_%1").arg(n), names, shuffled, 0});

    cases.push_back({QStringLiteral("newest_first"),
                     QStringLiteral("newest_first_%1").arg(n),
                     names,
                     {names.rbegin(), names.rend()},
                     0});

    const std::vector<QByteArray> five = numberedNames("F", 5);
    std::vector<QByteArray> fiveTimes;
    fiveTimes.reserve(2 * size_t(entries));
    for (int i = 0; i < 2 * entries; ++i)
        fiveTimes.push_back(five[size_t(i) % five.size()]);
    cases.push_back({QStringLiteral("five_names"), QStringLiteral("five_names_%1").arg(2 * entries),
                     fiveTimes, five, 0});

    QStringList chosen;
    for (int i = 3; i < argc; ++i)
        chosen.append(QString::fromLocal8Bit(argv[i]));
    for (const Case &c : cases) {
        if (chosen.isEmpty() || chosen.contains(c.kind))
            runCase(c, limitMs);
    }

    appendResults(QStringLiteral("The registered list at length (bench_registered)"));
    return 0;
}
