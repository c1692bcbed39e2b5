// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "transmitter.h"

#include <QElapsedTimer>

#include <memory>

// Turns a group rate and elapsed time into numbered slots and feeds each one from a queue. The
// queue is one list in arrival order that mixes whole and partial groups, with a counter telling
// them apart. Whenever slots are run, the clock is compared with the slots already counted, one
// queue entry is popped per missing slot, and signals report the outcome. The timer only decides
// when to look, so start() must come first, and a rate of zero never makes a slot due.
std::optional<GroupRate> GroupRate::parse(const QString &text)
{
    const QString t = text.trimmed();
    const qsizetype slash = t.indexOf(u'/');
    bool ok = false;
    if (slash >= 0) {
        const qint64 num = t.left(slash).toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        const qint64 den = t.mid(slash + 1).toLongLong(&ok);
        // The bound of 1000000000 on both parts keeps the later 128-bit products in range, and a
        // denominator of 0 would be a division by zero.
        if (!ok || num < 0 || den <= 0 || num > 1000000000 || den > 1000000000)
            return std::nullopt;
        return GroupRate{num, den};
    }
    // A decimal number: digits, at most one point, at most nine decimals.
    const qsizetype point = t.indexOf(u'.');
    const QString whole = point < 0 ? t : t.left(point);
    const QString fraction = point < 0 ? QString() : t.mid(point + 1);
    if (whole.isEmpty() && fraction.isEmpty())
        return std::nullopt;
    if (fraction.size() > 9 || whole.size() > 9)
        return std::nullopt;
    // Digits only, so signs fail here, and so does a second point: "1.2.3" leaves "2.3" as its
    // fraction.
    for (QChar ch : whole + fraction) {
        if (ch < u'0' || ch > u'9')
            return std::nullopt;
    }
    qint64 den = 1;
    for (qsizetype i = 0; i < fraction.size(); ++i)
        den *= 10;
    // "11.5" gives 11 * 10 + 5 = 115 over 10. Nine digits on each side keep the result below
    // 10^18, which fits qint64.
    const qint64 num = (whole.isEmpty() ? 0 : whole.toLongLong()) * den
                       + (fraction.isEmpty() ? 0 : fraction.toLongLong());
    return GroupRate{num, den};
}

bool GroupQueue::push(const RdsGroup &group, int source)
{
    if (whole >= cap)
        return false;
    entries.push_back({group, RdsGroup::AllBlocks, true, source});
    ++whole;
    ++bySource[source];
    if (whole > peakLevel)
        peakLevel = whole;
    return true;
}

bool GroupQueue::pushPartial(const RdsGroup &group, quint8 mask)
{
    // Entries that are not whole are the partial ones, so this difference is their number.
    if (int(entries.size()) - whole >= cap)
        return false;
    entries.push_back({group, quint8(mask & RdsGroup::AllBlocks), false, 0});
    return true;
}

bool GroupQueue::pop(RdsGroup *group, const std::function<void(const RdsGroup &, quint8)> &partial)
{
    while (!entries.empty()) {
        const Entry entry = entries.front();
        // The entry is copied and removed before partial runs, so the callback finds the queue
        // already without it.
        entries.pop_front();
        if (entry.whole) {
            --whole;
            // push() counted this source, so the lookup succeeds. Dropping a count of zero keeps
            // departed clients from piling up in the hash.
            auto waiting = bySource.find(entry.source);
            if (--*waiting == 0)
                bySource.erase(waiting);
            *group = entry.group;
            return true;
        }
        if (partial)
            partial(entry.group, entry.mask);
    }
    return false;
}

Transmitter::Transmitter(GroupQueue *groupQueue, GroupRate groupRate, Clock clockSource,
                         QObject *parent)
    : QObject(parent), queue(groupQueue), rate(groupRate), clock(std::move(clockSource))
{
    if (!this->clock) {
        auto elapsed = std::make_shared<QElapsedTimer>();
        elapsed->start();
        this->clock = [elapsed]() { return elapsed->nsecsElapsed(); };
    }
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, [this]() {
        runDueSlots();
        armTimer();
    });
}

void Transmitter::start(bool runTimer)
{
    // Slot numbers restart together with the start time; the totals sent and underrun carry on.
    startNs = clock();
    slotsRun = 0;
    running = true;
    if (runTimer)
        armTimer();
}

void Transmitter::stop()
{
    running = false;
    timer.stop();
}

qint64 Transmitter::slotsDueAt(qint64 elapsedNs) const
{
    if (rate.isZero() || elapsedNs <= 0)
        return 0;
    // slots = floor(elapsed * numerator / (denominator * 1e9)), exactly.
    const __int128 scaled = static_cast<__int128>(elapsedNs) * rate.numerator;
    // At 2375/208, 87578947 ns still gives 0 slots and 87578948 ns gives 1.
    return qint64(scaled / (static_cast<__int128>(rate.denominator) * 1000000000));
}

qint64 Transmitter::runDueSlots()
{
    if (!running)
        return 0;
    const qint64 due = slotsDueAt(clock() - startNs);
    qint64 ran = 0;
    while (slotsRun < due) {
        // Counted before any signal goes out, so a receiver that calls runDueSlots() again does
        // not run the same slot twice.
        ++slotsRun;
        ++ran;
        RdsGroup group;
        const auto passPartial = [this](const RdsGroup &partial, quint8 mask) {
            emit partialGroupPassed(partial, mask);
        };
        if (queue->pop(&group, passPartial)) {
            ++sent;
            digest.add(group);
            emit groupSent(group);
        } else {
            if (sourceConnected) {
                ++underruns;
                lastUnderrun = slotStartNs(slotsRun);
            }
            emit slotWithoutGroup();
        }
    }
    return ran;
}

qint64 Transmitter::slotStartNs(qint64 slot) const
{
    // The first nanosecond t with t * numerator >= slot * denominator * 1e9.
    const __int128 target = static_cast<__int128>(slot) * rate.denominator * 1000000000;
    // Adding numerator - 1 rounds up, which makes this the exact counterpart of slotsDueAt(): slot
    // 1 at 2375/208 starts at 87578948 ns.
    return qint64((target + rate.numerator - 1) / rate.numerator);
}

void Transmitter::armTimer()
{
    if (!running || rate.isZero())
        return;
    const qint64 waitNs = slotStartNs(slotsRun + 1) - (clock() - startNs);
    // Rounded up to whole milliseconds, 87578948 ns to 88 ms, since a tick before the slot would
    // run nothing.
    const qint64 waitMs = waitNs <= 0 ? 0 : (waitNs + 999999) / 1000000;
    // A longer wait is cut to a day; that tick runs no slot and simply arms the timer again.
    timer.start(int(qMin<qint64>(waitMs, 24 * 3600 * 1000)));
}
