// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The registered list at length: a server acknowledges 100 000
// registrations, then 20 000 unregistrations of names that are not in the
// list. Reports how long the console takes to work off the unregistrations
// (wall and CPU time) and the longest time its event loop was held up, which
// is how long a typed command would wait.

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTextBlock>
#include <QTextDocument>

#include "benchconsole.h"
#include "benchutil.h"
#include "testsupport.h"

using namespace bench;

namespace {

QByteArray acknowledgements(const char *verb, const char *prefix, int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += QByteArray(verb) + " ok: " + prefix + QByteArray::number(i) + "\r\n";
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Usage: bench_registered [registrations [unregistrations]]
    const int registrations = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    const int unregistrations = argc > 2 ? QByteArray(argv[2]).toInt() : 20000;

    Console console;
    LoopbackServer server(LoopbackServer::CommandPort);
    connectThroughDialog(console.window, QStringLiteral("127.0.0.1"), server.port());
    if (!server.waitForClient())
        qFatal("bench_registered: the console did not connect");
    QListWidget *list = FMRemoteProbe::ui(console.window).registered;

    server.write(acknowledgements("REG", "E", registrations));
    if (!spinUntil([&]() { return list->count() == registrations; }, 600000, 1))
        qFatal("bench_registered: %d of %d registrations listed", int(list->count()),
               registrations);

    const QByteArray unr = acknowledgements("UNR", "X", unregistrations);
    const QByteArray last = "UNR ok: X" + QByteArray::number(unregistrations - 1);
    QElapsedTimer clock;
    double cpuStart = 0;
    double wallMs = 0;
    double cpuMs = 0;
    const Stall stall = longestStall(
        [&]() {
            clock.start();
            cpuStart = threadCpuSeconds();
            server.write(unr);
            if (!spinUntil(
                    [&]() { return console.document()->lastBlock().text() == QLatin1String(last); },
                    600000, 1))
                qFatal("bench_registered: the unregistrations were not shown");
            wallMs = clock.nsecsElapsed() / 1e6;
            cpuMs = (threadCpuSeconds() - cpuStart) * 1e3;
        },
        200);
    if (list->count() != registrations)
        qFatal("bench_registered: the list changed");

    const QString n =
        QStringLiteral("registered_%1_unr_absent_%2").arg(registrations).arg(unregistrations);
    report(n + QStringLiteral("_wall"), wallMs, QStringLiteral("ms"));
    report(n + QStringLiteral("_cpu"), cpuMs, QStringLiteral("ms"));
    report(n + QStringLiteral("_longest_stall"), stall.wallMs, QStringLiteral("ms"));
    appendResults(QStringLiteral("Unregistrations on a long registered list (bench_registered)"));
    return 0;
}
