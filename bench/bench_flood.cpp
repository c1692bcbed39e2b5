// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// A flood faster than the pane takes lines: a loopback server writes
// 2 000 000 forty-byte lines (80 MB) as fast as the system takes them.
// Reports how much of it the console's socket held at the most, the
// process's resident memory at its peak and at the end, and the input
// latency meanwhile: a key press posted every 50 ms, timed until the
// command line shows it.

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

#include "benchconsole.h"
#include "benchutil.h"
#include "testsupport.h"

using namespace bench;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Usage: bench_flood [lines]
    const int lines = argc > 1 ? QByteArray(argv[1]).toInt() : 2000000;

    Console console;
    QLineEdit *run = FMRemoteProbe::ui(console.window).run;
    const QByteArray payload = floodLines(lines);
    const QString lastLine = QString::fromLatin1(payload.right(40).chopped(2));
    FloodServer server(payload);
    const qint64 residentStart = residentBytes();
    connectThroughDialog(console.window, QStringLiteral("127.0.0.1"), server.port());
    QTcpSocket *socket = FMRemoteProbe::socket(console.window);

    qint64 held = 0;
    qint64 residentPeak = residentStart;
    QList<double> latencies;
    QElapsedTimer typed;
    bool waiting = false;
    QObject::connect(run, &QLineEdit::textChanged, [&]() {
        if (waiting)
            latencies.append(typed.nsecsElapsed() / 1e6);
        waiting = false;
    });
    QTimer sampler;
    sampler.setInterval(50);
    QObject::connect(&sampler, &QTimer::timeout, [&]() {
        held = qMax(held, socket->bytesAvailable());
        residentPeak = qMax(residentPeak, residentAsIs());
        if (!waiting && run->isEnabled()) {
            run->setFocus();
            waiting = true;
            typed.start();
            QCoreApplication::postEvent(run, new QKeyEvent(QEvent::KeyPress, Qt::Key_X,
                                                           Qt::NoModifier, QStringLiteral("x")));
        }
    });
    QObject::connect(socket, &QTcpSocket::readyRead,
                     [&]() { held = qMax(held, socket->bytesAvailable()); });
    sampler.start();

    QElapsedTimer clock;
    clock.start();
    while (console.document()->lastBlock().text() != lastLine && clock.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double seconds = clock.nsecsElapsed() / 1e9;
    sampler.stop();
    if (console.document()->lastBlock().text() != lastLine)
        qFatal("bench_flood: the flood was not shown in time");
    socket->abort();

    std::sort(latencies.begin(), latencies.end());
    const QString n = QStringLiteral("flood_%1_lines").arg(lines);
    report(n + QStringLiteral("_shown_after"), seconds, QStringLiteral("s"));
    report(n + QStringLiteral("_socket_held_at_most"), held / 1048576.0, QStringLiteral("MiB"));
    report(n + QStringLiteral("_resident_peak_growth"), (residentPeak - residentStart) / 1048576.0,
           QStringLiteral("MiB"));
    report(n + QStringLiteral("_resident_growth_at_end"),
           (residentBytes() - residentStart) / 1048576.0, QStringLiteral("MiB"));
    if (!latencies.isEmpty()) {
        report(n + QStringLiteral("_input_latency_median"), latencies.at(latencies.size() / 2),
               QStringLiteral("ms"));
        report(n + QStringLiteral("_input_latency_worst"), latencies.last(), QStringLiteral("ms"));
    }
    appendResults(QStringLiteral("A flood faster than the pane (bench_flood)"));
    return 0;
}
