// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "benchconsole.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QPlainTextEdit>
#include <QTimer>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

namespace bench {

void pump(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double threadCpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

Stall longestStall(const std::function<void()> &work, int afterMs)
{
    QElapsedTimer clock;
    qint64 lastBeat = -1;
    double lastBeatCpu = 0;
    Stall longest;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout, [&]() {
        const qint64 now = clock.nsecsElapsed();
        const double nowCpu = threadCpuSeconds();
        if (lastBeat >= 0) {
            longest.wallMs = qMax(longest.wallMs, (now - lastBeat) / 1e6);
            longest.cpuMs = qMax(longest.cpuMs, (nowCpu - lastBeatCpu) * 1e3);
        }
        lastBeat = now;
        lastBeatCpu = nowCpu;
    });
    clock.start();
    heartbeat.start();
    pump(20);
    work();
    pump(afterMs);
    heartbeat.stop();
    return longest;
}

qint64 residentAsIs()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

qint64 heapAsIs()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks) + qint64(info.hblkhd);
}

PaintCounter::PaintCounter(QWidget *widget)
{
    widget->installEventFilter(this);
}

bool PaintCounter::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::Paint)
        ++paints;
    return false;
}

Console::Console()
{
    window.resize(800, 600);
    window.show();
    settleStartup(window, boxes);
    pane = FMRemoteProbe::ui(window).events;
    pump(100);
}

QTextDocument *Console::document() const
{
    return pane->document();
}

void Console::resizeBy(int dx, PaintCounter &counter)
{
    const int painted = counter.paints;
    window.resize(window.width() + dx, window.height());
    QElapsedTimer clock;
    clock.start();
    while (counter.paints == painted && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace bench
