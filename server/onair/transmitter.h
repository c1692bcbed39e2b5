// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef TRANSMITTER_H
#define TRANSMITTER_H

#include <QHash>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>

#include "rdsgroup.h"

// A group rate in groups per second as an exact fraction, so that slot
// times carry no rounding error however long the transmitter runs.
struct GroupRate
{
    qint64 numerator = 2375; // the RDS rate: 1187.5 bit/s over 104-bit groups
    qint64 denominator = 208;

    static GroupRate rds() { return GroupRate(); }
    // Reads a decimal number ("11.5", "1000") or a fraction ("2375/208");
    // zero is allowed (a stopped transmitter), negatives are not.
    static std::optional<GroupRate> parse(const QString &text);

    double toDouble() const { return double(numerator) / double(denominator); }
    bool isZero() const { return numerator == 0; }
};

// The bounded queue between the data port and the transmitter. Besides
// whole groups it carries, in their place in the stream, the groups of
// which a receiver log holds only some blocks: they take no slot of their
// own (the transmitter hands them on with the next whole group), count
// neither in the level nor against the capacity of whole groups, and are
// held back at most `capacity` at a time.
class GroupQueue
{
public:
    explicit GroupQueue(int capacity) : cap(capacity) {}

    // Appends the group, from the given source (a client; 0: none); false
    // (and nothing stored) when the queue is full.
    bool push(const RdsGroup &group, int source = 0);
    // Appends a group of which only the blocks in mask (RdsGroup::Block
    // bits) are known; false when `capacity` of them are waiting already.
    bool pushPartial(const RdsGroup &group, quint8 mask);
    // Takes the next whole group. The partial groups queued ahead of it
    // are handed to partial first, in order; when no whole group is left,
    // the partial ones are handed on all the same and false comes back.
    bool pop(RdsGroup *group, const std::function<void(const RdsGroup &, quint8)> &partial = {});

    int level() const { return whole; }
    // The whole groups of one source waiting.
    int levelOf(int source) const { return bySource.value(source); }
    int capacity() const { return cap; }
    int peak() const { return peakLevel; }

private:
    struct Entry
    {
        RdsGroup group;
        quint8 mask;
        bool whole;
        int source;
    };
    std::deque<Entry> entries;
    QHash<int, int> bySource; // sources with whole groups waiting
    int cap;
    int whole = 0;
    int peakLevel = 0;
};

// Takes groups from the queue at a fixed group rate. The slots are counted
// from the elapsed time since start(), never from timer ticks, so the rate
// holds however late the timer fires: a late tick runs every slot that has
// become due, and no slot runs before its time.
class Transmitter : public QObject
{
    Q_OBJECT
public:
    // Monotonic nanoseconds; the default is a QElapsedTimer.
    using Clock = std::function<qint64()>;

    Transmitter(GroupQueue *queue, GroupRate rate, Clock clock = Clock(),
                QObject *parent = nullptr);

    // Starts counting slots from now. With runTimer the transmitter keeps
    // itself going with a precise timer; without, the owner calls
    // runDueSlots() (a test with its own clock does).
    void start(bool runTimer = true);
    void stop();

    // Runs every slot that is due by the clock's present reading; returns
    // how many ran.
    qint64 runDueSlots();

    // Number of slots due after the given time since start (rounded down).
    qint64 slotsDueAt(qint64 elapsedNs) const;

    // Underruns count only while a source (a data client) is connected.
    void setSourceConnected(bool connected) { sourceConnected = connected; }

    GroupRate groupRate() const { return rate; }
    qint64 slotCount() const { return slotsRun; }
    qint64 sentCount() const { return sent; }
    qint64 underrunCount() const { return underruns; }
    // Time of the last underrun since start(), or -1 before the first.
    qint64 lastUnderrunNs() const { return lastUnderrun; }
    const GroupDigest &sentDigest() const { return digest; }

signals:
    void groupSent(const RdsGroup &group);
    // A group with blocks missing, passed on in its place in the stream.
    void partialGroupPassed(const RdsGroup &group, quint8 mask);
    // A slot went by without a whole group to send (an underrun when a
    // source is connected, otherwise just an idle slot).
    void slotWithoutGroup();

private:
    void armTimer();
    // When slot number slot (counted from 1) falls due, since start().
    qint64 slotStartNs(qint64 slot) const;

    GroupQueue *queue;
    GroupRate rate;
    Clock clock;
    QTimer timer;
    qint64 startNs = 0;
    bool running = false;
    bool sourceConnected = false;
    qint64 slotsRun = 0;
    qint64 sent = 0;
    qint64 underruns = 0;
    qint64 lastUnderrun = -1;
    GroupDigest digest;
};

#endif // TRANSMITTER_H
