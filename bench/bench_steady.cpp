// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The events pane in a long run: lines that arrive one at a time, as fill
// reports and server events do, each shown before the next is sent. Reports
// the heap and resident memory each retained line keeps, what a change of
// the window's width adds, and how long a resize stalls with a million
// lines in the pane.

#include <QApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QPlainTextEdit>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTimer>

#include <malloc.h>

#include <cstdio>

#include "benchconsole.h"
#include "benchutil.h"
#include "testsupport.h"

using namespace bench;

namespace {

// Heap bytes in use (small blocks and mapped chunks), after freeing what
// the allocator can give back.
double heapInUse()
{
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
}

QString fillReport(int i)
{
    return QStringLiteral("FILL %1").arg(i % 100);
}

QString eventLine(int i)
{
    QString line = QStringLiteral("EVT RDS PS %1 ").arg(i);
    return line.leftJustified(38, QLatin1Char('.'));
}

// Lines sent one at a time on a data port; each is written only once the
// previous one is in the pane and the pane has been painted.
QMap<QByteArray, double> trickle(bool fill, int lines)
{
    QMap<QByteArray, double> out;
    Console console;
    PaintCounter counter(console.pane->viewport());
    LoopbackServer server(LoopbackServer::DataPort);
    connectThroughDialog(console.window, QStringLiteral("127.0.0.1"), server.port());
    if (!server.waitForClient())
        qFatal("bench_steady: the console did not connect");
    pump(200);

    const double heapStart = heapInUse();
    const double residentStart = double(residentBytes());
    // An empty pane's first line fills its one empty block.
    const int blocksStart = console.document()->isEmpty() ? 0 : console.document()->blockCount();
    qint64 worstLatency = 0;
    QElapsedTimer clock;
    for (int i = 0; i < lines; ++i) {
        const QString line = fill ? fillReport(i) : eventLine(i);
        const int painted = counter.paints;
        clock.start();
        server.write(line.toUtf8() + "\r\n");
        while (console.document()->lastBlock().text() != line || counter.paints == painted) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (clock.elapsed() > 5000)
                qFatal("bench_steady: line %d was not shown", i);
        }
        worstLatency = qMax(worstLatency, clock.nsecsElapsed());
    }
    pump(1500);
    const int retained = console.document()->blockCount() - blocksStart;
    if (retained != lines)
        qFatal("bench_steady: %d lines sent, %d in the pane", lines, retained);
    out.insert("heap", (heapInUse() - heapStart) / lines);
    out.insert("resident", (double(residentBytes()) - residentStart) / lines);
    out.insert("latency", worstLatency / 1e6);

    // A wider window, then the old width again: every line may wrap anew.
    console.resizeBy(160, counter);
    pump(1500);
    console.resizeBy(-160, counter);
    pump(1500);
    out.insert("heap_resized", (heapInUse() - heapStart) / lines);
    out.insert("resident_resized", (double(residentBytes()) - residentStart) / lines);
    return out;
}

// A million lines in the pane through a flood, then two resizes.
QMap<QByteArray, double> resizeAtScale(int lines)
{
    QMap<QByteArray, double> out;
    Console console;
    PaintCounter counter(console.pane->viewport());
    const QByteArray payload = floodLines(lines);
    FloodServer server(payload);
    // An empty pane's first line fills its one empty block.
    const int blocksStart = console.document()->isEmpty() ? 0 : console.document()->blockCount();
    const double heapStart = heapInUse();
    connectThroughDialog(console.window, QStringLiteral("127.0.0.1"), server.port());
    QElapsedTimer clock;
    clock.start();
    while (console.document()->blockCount() - blocksStart < lines && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    pump(1500);
    const double heapFilled = heapInUse();
    out.insert("heap", (heapFilled - heapStart) / lines);

    QElapsedTimer resize;
    double firstMs = 0;
    out.insert("stall_first", longestStall(
                                  [&]() {
                                      resize.start();
                                      console.resizeBy(160, counter);
                                      firstMs = resize.nsecsElapsed() / 1e6;
                                  },
                                  3000)
                                  .wallMs);
    out.insert("resize_first", firstMs);
    out.insert("heap_first", (heapInUse() - heapStart) / lines);
    double secondMs = 0;
    out.insert("stall_second", longestStall(
                                   [&]() {
                                       resize.start();
                                       console.resizeBy(-160, counter);
                                       secondMs = resize.nsecsElapsed() / 1e6;
                                   },
                                   3000)
                                   .wallMs);
    out.insert("resize_second", secondMs);
    out.insert("heap_second", (heapInUse() - heapStart) / lines);
    // The flood server's thread ends when the console has hung up.
    FMRemoteProbe::socket(console.window)->abort();
    return out;
}

int phase(const QByteArray &which, int lines)
{
    QMap<QByteArray, double> values;
    if (which == "fill")
        values = trickle(true, lines);
    else if (which == "event")
        values = trickle(false, lines);
    else
        values = resizeAtScale(lines);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        std::printf("%s %.9g\n", it.key().constData(), it.value());
    return 0;
}

// Megabytes a day at ten lines a second.
double perDay(double bytesPerLine)
{
    return bytesPerLine * 10 * 86400 / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc > 3 && QByteArray(argv[1]) == "--phase")
        return phase(argv[2], QByteArray(argv[3]).toInt());

    // Usage: bench_steady [trickle-lines [flood-lines]]
    const int lines = argc > 1 ? QByteArray(argv[1]).toInt() : 20000;
    const int flood = argc > 2 ? QByteArray(argv[2]).toInt() : 1000000;

    const struct
    {
        const char *phase;
        const char *name;
    } kinds[] = {{"fill", "steady_fill"}, {"event", "steady_event40"}};
    for (const auto &kind : kinds) {
        const QMap<QByteArray, double> run = measureInChild("bench_steady", kind.phase, lines);
        const QString n = QString::fromLatin1(kind.name);
        report(n + QStringLiteral("_lines"), lines, QStringLiteral("lines"));
        report(n + QStringLiteral("_worst_latency"), run.value("latency"), QStringLiteral("ms"));
        report(n + QStringLiteral("_heap_per_line"), run.value("heap"), QStringLiteral("B"));
        report(n + QStringLiteral("_resident_per_line"), run.value("resident"),
               QStringLiteral("B"));
        report(n + QStringLiteral("_heap_per_day_at_10_per_s"), perDay(run.value("heap")),
               QStringLiteral("MB"));
        report(n + QStringLiteral("_resident_per_day_at_10_per_s"), perDay(run.value("resident")),
               QStringLiteral("MB"));
        report(n + QStringLiteral("_heap_per_line_after_resize"), run.value("heap_resized"),
               QStringLiteral("B"));
        report(n + QStringLiteral("_resident_per_line_after_resize"), run.value("resident_resized"),
               QStringLiteral("B"));
    }
    if (flood > 0) {
        const QMap<QByteArray, double> run = measureInChild("bench_steady", "resize", flood);
        const QString n = QStringLiteral("resize_%1").arg(flood);
        report(n + QStringLiteral("_heap_per_line"), run.value("heap"), QStringLiteral("B"));
        report(n + QStringLiteral("_first_resize"), run.value("resize_first"),
               QStringLiteral("ms"));
        report(n + QStringLiteral("_first_longest_stall"), run.value("stall_first"),
               QStringLiteral("ms"));
        report(n + QStringLiteral("_heap_per_line_after_first"), run.value("heap_first"),
               QStringLiteral("B"));
        report(n + QStringLiteral("_second_resize"), run.value("resize_second"),
               QStringLiteral("ms"));
        report(n + QStringLiteral("_second_longest_stall"), run.value("stall_second"),
               QStringLiteral("ms"));
        report(n + QStringLiteral("_heap_per_line_after_second"), run.value("heap_second"),
               QStringLiteral("B"));
    }
    appendResults(QStringLiteral(
        "Steady trickle and resize (bench_steady, each measurement in a fresh process)"));
    return 0;
}
