// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The events pane at scale with lines of every length: a million lines (or
// as many as asked for) of mixed lengths in a shown console, the widest
// first, in the middle or last, and as many forty-byte lines after a longer
// first one; the longest stall of the event loop while they arrive and the
// resident memory each line keeps. Then what an operator does with such a
// pane: resize the window, scroll to the widest line, to the top and to the
// bottom, select all, change the font; each step reports the longest stall
// of the event loop, what it added to resident memory and heap, as they are
// (nothing trimmed first), and what is left of that 5 seconds after it.
// Copy and paste elsewhere, twice: the paste at once after Ctrl+C, and two
// seconds after it, with the text the copy made beside the text's own size.
// A last step gives every line a text layout, as a walk over the whole
// document does, scrolls a page and reports how much of that memory has been
// given back a few seconds later.

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMap>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTcpSocket>
#include <QTextBlock>

#include <cstdio>

#include "benchconsole.h"
#include "benchutil.h"

using namespace bench;

namespace {

// The lines of a run: fill reports, clock and programme events, radiotexts
// and error replies of mixed lengths (6 to 70 characters), all shorter than
// one line of the pane, and at `widestAt` one line that wraps over several.
QByteArray mixedLines(int count, int widestAt)
{
    static const char *const words[] = {"Willkommen",  "bei",     "Polyband", "Sie",
                                        "hören",       "RDS",     "vom",      "eigenen",
                                        "Demo-Server", "Verkehr", "Wetter"};
    QByteArray all;
    all.reserve(qsizetype(count) * 32);
    quint32 seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int i = 0; i < count; ++i) {
        QByteArray line;
        if (i == widestAt) {
            line = "EVT RT";
            while (line.size() < 400)
                line += ' ' + QByteArray(words[next() % 11]);
        } else {
            switch (next() % 10) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
                line = "FILL " + QByteArray::number(next() % 100);
                break;
            case 5:
            case 6:
                line = "EVT CLOCK 2026-12-16T10:" + QByteArray::number(10 + next() % 50) + ":"
                       + QByteArray::number(10 + next() % 50) + "Z";
                break;
            case 7:
                line = "EVT PS POLYBAND";
                break;
            case 8: {
                line = "EVT RT";
                const int words_ = 1 + int(next() % 7);
                for (int w = 0; w < words_; ++w)
                    line += ' ' + QByteArray(words[next() % 11]);
                break;
            }
            default:
                line = "ERR rejected: not a group: " + QByteArray::number(i);
            }
        }
        all += line;
        all += "\r\n";
    }
    return all;
}

// The lines the issue of the widest line was first seen with: forty bytes
// each with their CR LF, but the first, which is somewhat longer.
QByteArray fortyByteLines(int count)
{
    QByteArray all = floodLines(count);
    all.prepend("EVT RT Willkommen bei Polyband! Sie hören RDS vom Demo-Server\r\n");
    all.chop(40);
    return all;
}

int widestIndex(const QByteArray &where, int lines)
{
    if (where == "first" || where == "forty")
        return 0;
    if (where == "middle")
        return lines / 2;
    return lines - 1;
}

struct Step
{
    Stall stall;
    double residentMB = 0;
    double heapMB = 0;
    double residentSettledMB = 0;
    bool settled = false;
};

// One step: the longest stall while it runs and for a second after, and
// what resident memory and heap grew by meanwhile; with `settleMs`, what is
// left of the growth in resident memory that much later again.
Step measure(const std::function<void()> &work, int settleMs = 0)
{
    const qint64 resident = residentAsIs();
    const qint64 heap = heapAsIs();
    Step step;
    step.stall = longestStall(work, 1000);
    step.residentMB = (residentAsIs() - resident) / 1048576.0;
    step.heapMB = (heapAsIs() - heap) / 1048576.0;
    if (settleMs > 0) {
        pump(settleMs);
        step.residentSettledMB = (residentAsIs() - resident) / 1048576.0;
        step.settled = true;
    }
    return step;
}

int phase(const QByteArray &where, int lines)
{
    auto put = [](const QByteArray &key, double value) {
        std::printf("%s %.9g\n", key.constData(), value);
        std::fflush(stdout);
    };
    auto putStep = [&](const QByteArray &name, const Step &step) {
        put(name + "_stall", step.stall.wallMs);
        put(name + "_stall_cpu", step.stall.cpuMs);
        put(name + "_resident", step.residentMB);
        put(name + "_heap", step.heapMB);
        if (step.settled)
            put(name + "_resident_after_5s", step.residentSettledMB);
    };
    // What an operator step leaves in resident memory 5 seconds after it.
    constexpr int Settle = 4000;

    const int widestAt = widestIndex(where, lines);
    const QByteArray payload = where == "forty" ? fortyByteLines(lines)
                                                : mixedLines(lines, widestAt);
    Console console;
    PaintCounter counter(console.pane->viewport());
    QTextDocument *document = console.document();
    QScrollBar *bar = console.pane->verticalScrollBar();

    FloodServer server(payload);
    const int blocksStart = document->isEmpty() ? 0 : document->blockCount();
    const qint64 residentEmpty = residentAsIs();
    connectThroughDialog(console.window, QStringLiteral("127.0.0.1"), server.port());
    QElapsedTimer clock;
    clock.start();
    const Stall flood = longestStall(
        [&]() {
            while (document->blockCount() - blocksStart < lines && clock.elapsed() < 900000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        },
        0);
    if (document->blockCount() - blocksStart != lines)
        qFatal("bench_pane: %d lines sent, %d in the pane", lines,
               document->blockCount() - blocksStart);
    put("flood_seconds", clock.nsecsElapsed() / 1e9);
    put("flood_stall", flood.wallMs);
    put("flood_stall_cpu", flood.cpuMs);
    pump(2000);
    put("resident_filled", residentAsIs() / 1048576.0);
    put("resident_per_line", double(residentAsIs() - residentEmpty) / lines);

    const QTextBlock widest = document->findBlockByNumber(blocksStart + widestAt);
    putStep("resize", measure([&]() { console.resizeBy(160, counter); }, Settle));
    putStep("widest", measure([&]() { bar->setValue(widest.firstLineNumber()); }, Settle));
    putStep("top", measure([&]() { bar->setValue(0); }, Settle));
    putStep("bottom", measure([&]() { bar->setValue(bar->maximum()); }, Settle));
    put("at_bottom",
        bar->value() == bar->maximum()
            && console.pane->cursorForPosition(QPoint(4, console.pane->viewport()->height() - 4))
                       .block()
                   == document->lastBlock());

    putStep("select_all", measure([&]() { console.pane->selectAll(); }, Settle));

    // What another program asking for the text gets, and what it should.
    QString expected = QString::fromUtf8(payload);
    expected.remove(QLatin1Char('\r'));
    expected.chop(1);
    expected.squeeze();
    put("copy_text_size", expected.size() * 2 / 1048576.0);
    QString pasted;
    // Pasted at once: Ctrl+C and the paste in one go.
    putStep("copy_paste_at_once", measure([&]() {
                console.pane->copy();
                pasted = QGuiApplication::clipboard()->text();
            }));
    put("copy_paste_at_once_exact", pasted == expected);
    pasted.clear();
    QGuiApplication::clipboard()->clear();
    pump(2000);
    // Pasted two seconds after Ctrl+C.
    putStep("copy", measure([&]() { console.pane->copy(); }));
    pump(1000);
    putStep("paste", measure([&]() { pasted = QGuiApplication::clipboard()->text(); }));
    put("copy_exact", pasted == expected);
    put("copy_offers_html", QGuiApplication::clipboard()->mimeData()->hasHtml());
    pasted.clear();
    expected.clear();
    QGuiApplication::clipboard()->clear();
    pump(2000);

    // A smaller font for the pane, as a style or settings change brings.
    QFont font = console.pane->font();
    font.setPointSizeF(font.pointSizeF() * 0.8);
    putStep("font", measure([&]() { console.pane->setFont(font); }, Settle));

    // Every line given a text layout, as a walk over the whole document
    // does; then what is left of it after a few seconds.
    const qint64 beforeSpike = residentAsIs();
    QElapsedTimer walk;
    walk.start();
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next())
        block.layout();
    put("spike_walk_ms", walk.nsecsElapsed() / 1e6);
    put("spike_resident", (residentAsIs() - beforeSpike) / 1048576.0);
    // The operator goes on: a page up. The longest stall while the
    // layouts are given back, and what is left of them after 1, 3, 5 s.
    const Stall giveBack = longestStall(
        [&]() {
            bar->setValue(bar->value() - bar->pageStep());
            pump(1000);
            put("spike_resident_after_1s", (residentAsIs() - beforeSpike) / 1048576.0);
        },
        0);
    put("spike_give_back_stall", giveBack.wallMs);
    put("spike_give_back_stall_cpu", giveBack.cpuMs);
    for (int seconds = 3; seconds <= 5; seconds += 2) {
        pump(2000);
        put(QByteArray("spike_resident_after_") + QByteArray::number(seconds) + "s",
            (residentAsIs() - beforeSpike) / 1048576.0);
    }
    FMRemoteProbe::socket(console.window)->abort();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc > 3 && QByteArray(argv[1]) == "--phase")
        return phase(argv[2], QByteArray(argv[3]).toInt());

    // Usage: bench_pane [lines]
    const int lines = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;
    const char *const keys[] = {"stall", "stall_cpu", "resident", "heap", "resident_after_5s"};
    const char *const units[] = {"ms", "ms", "MB", "MB", "MB"};
    for (const char *where : {"first", "middle", "last", "forty"}) {
        const QMap<QByteArray, double> run = measureInChild("bench_pane", where, lines);
        const QString n =
            QByteArray(where) == "forty"
                ? QStringLiteral("pane_%1_forty_bytes_").arg(lines)
                : QStringLiteral("pane_%1_widest_%2_").arg(lines).arg(QLatin1String(where));
        report(n + QStringLiteral("flood"), run.value("flood_seconds"), QStringLiteral("s"));
        report(n + QStringLiteral("flood_stall"), run.value("flood_stall"), QStringLiteral("ms"));
        report(n + QStringLiteral("flood_stall_cpu"), run.value("flood_stall_cpu"),
               QStringLiteral("ms"));
        report(n + QStringLiteral("resident_filled"), run.value("resident_filled"),
               QStringLiteral("MB"));
        report(n + QStringLiteral("resident_per_line"), run.value("resident_per_line"),
               QStringLiteral("B"));
        for (const char *step : {"resize", "widest", "top", "bottom", "select_all",
                                 "copy_paste_at_once", "copy", "paste", "font"}) {
            for (int k = 0; k < 5; ++k) {
                const QByteArray key = QByteArray(step) + '_' + keys[k];
                if (run.contains(key))
                    report(n + QString::fromLatin1(key), run.value(key),
                           QString::fromLatin1(units[k]));
            }
        }
        report(n + QStringLiteral("at_bottom"), run.value("at_bottom"), QStringLiteral("bool"));
        report(n + QStringLiteral("copy_text_size"), run.value("copy_text_size"),
               QStringLiteral("MB"));
        report(n + QStringLiteral("copy_paste_at_once_exact"),
               run.value("copy_paste_at_once_exact"), QStringLiteral("bool"));
        report(n + QStringLiteral("copy_exact"), run.value("copy_exact"), QStringLiteral("bool"));
        report(n + QStringLiteral("copy_offers_html"), run.value("copy_offers_html"),
               QStringLiteral("bool"));
        report(n + QStringLiteral("spike_walk"), run.value("spike_walk_ms"), QStringLiteral("ms"));
        report(n + QStringLiteral("spike_resident"), run.value("spike_resident"),
               QStringLiteral("MB"));
        report(n + QStringLiteral("spike_give_back_stall"), run.value("spike_give_back_stall"),
               QStringLiteral("ms"));
        report(n + QStringLiteral("spike_give_back_stall_cpu"),
               run.value("spike_give_back_stall_cpu"), QStringLiteral("ms"));
        for (const char *after : {"1s", "3s", "5s"})
            report(n + QStringLiteral("spike_resident_after_") + QLatin1String(after),
                   run.value(QByteArray("spike_resident_after_") + after), QStringLiteral("MB"));
    }
    appendResults(QStringLiteral(
        "The events pane at scale, lines of mixed lengths (bench_pane, each case in a fresh process)"));
    return 0;
}
