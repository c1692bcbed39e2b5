// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QtTest>

#include "transmitter.h"
#include "waits.h"

// The queue and the transmitter, on a clock the test moves by hand.
class TestTransmitter : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs the private slots in this order. A slot ending in _data is not a test itself:
    // it fills the table of the slot with the same name, which then runs once per row.
    void parseRate_data();
    void parseRate();
    void slotsFollowElapsedTime_data();
    void slotsFollowElapsedTime();
    void noSlotBeforeItsTime();
    void underrunsOnlyWithSource();
    void queueBoundsAndOrder();
    void partialGroupsRideAlong();
    void realTimerKeepsGoing();
};

// Values are kept as written, not reduced to lowest terms: "11.42" gives 1142/100 and ".5" gives
// 5/10. Zero is a valid rate; a zero denominator is not.
void TestTransmitter::parseRate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("numerator");
    QTest::addColumn<qint64>("denominator");

    QTest::newRow("fraction") << QStringLiteral("2375/208") << true << qint64(2375) << qint64(208);
    QTest::newRow("whole") << QStringLiteral("1000") << true << qint64(1000) << qint64(1);
    QTest::newRow("decimal") << QStringLiteral("11.42") << true << qint64(1142) << qint64(100);
    QTest::newRow("leading point") << QStringLiteral(".5") << true << qint64(5) << qint64(10);
    QTest::newRow("zero") << QStringLiteral("0") << true << qint64(0) << qint64(1);
    QTest::newRow("negative") << QStringLiteral("-1") << false << qint64(0) << qint64(0);
    QTest::newRow("zero denominator") << QStringLiteral("1/0") << false << qint64(0) << qint64(0);
    QTest::newRow("word") << QStringLiteral("fast") << false << qint64(0) << qint64(0);
    QTest::newRow("two points") << QStringLiteral("1.2.3") << false << qint64(0) << qint64(0);
    QTest::newRow("empty") << QString() << false << qint64(0) << qint64(0);
}

void TestTransmitter::parseRate()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const std::optional<GroupRate> rate = GroupRate::parse(text);
    QCOMPARE(rate.has_value(), valid);
    // The optional holds a value only for valid rows, so it is read only there. The 0/0 in the
    // invalid rows just fills the columns and is not compared.
    if (valid) {
        QTEST(rate->numerator, "numerator");
        QTEST(rate->denominator, "denominator");
    }
}

void TestTransmitter::slotsFollowElapsedTime_data()
{
    QTest::addColumn<QList<qint64>>("stepsNs");
    QTest::addColumn<qint64>("totalNs");

    // Whatever the timer does, after T seconds exactly floor(T * 2375 / 208)
    // slots have run: a count of ticks would drift with every late or
    // early tick.
    QTest::newRow("steady 87 ms") << QList<qint64>{87000000} << qint64(600) * 1000000000;
    QTest::newRow("late ticks, 100 ms") << QList<qint64>{100000000} << qint64(600) * 1000000000;
    // The steps are used in a cycle. 87578947 ns is a fraction of a nanosecond short of one slot
    // (208/2375 s), and the last step makes about 22 slots due at once.
    QTest::newRow("irregular") << QList<qint64>{1000000,  250000000, 3,
                                                87578947, 40000000,  1999999999}
                               << qint64(3600) * 1000000000;
    // A single call has to catch up on the whole minute: floor(60 * 2375 / 208) = 685 slots.
    QTest::newRow("one stall of a minute")
        << QList<qint64>{qint64(60) * 1000000000} << qint64(60) * 1000000000;
}

void TestTransmitter::slotsFollowElapsedTime()
{
    QFETCH(QList<qint64>, stepsNs);
    QFETCH(qint64, totalNs);

    qint64 now = 5000; // any starting point of the monotonic clock
    GroupQueue queue(16);
    Transmitter transmitter(&queue, GroupRate::rds(), [&now]() { return now; });
    // With false the test drives the slots itself: it moves the clock, then calls runDueSlots().
    transmitter.start(false);
    const qint64 start = now;
    int step = 0;
    while (now - start < totalNs) {
        // The cap makes the last step end exactly on the total. Steps of 87 ms would otherwise
        // overshoot 600 s, and the closing check counts whole seconds only.
        now = qMin(now + stepsNs[step++ % stepsNs.size()], start + totalNs);
        transmitter.runDueSlots();
        const qint64 elapsed = now - start;
        // Exact: slots due = floor(elapsed * 2375 / (208 * 10^9)).
        const qint64 expected = qint64((static_cast<__int128>(elapsed) * 2375)
                                       / (static_cast<__int128>(208) * 1000000000));
        // Compared after every step, so an error that later evens out still fails. With 87 ms
        // steps the first call runs no slot (0.99 due) and the second runs one (1.98 due).
        QCOMPARE(transmitter.slotCount(), expected);
    }
    // 11.418... groups per second.
    QCOMPARE(transmitter.slotCount(), totalNs / 1000000000 * 2375 / 208);
}

void TestTransmitter::noSlotBeforeItsTime()
{
    // 19 slots at the RDS rate take exactly 1.664 s (19 * 208 / 2375).
    qint64 now = 0;
    GroupQueue queue(4);
    Transmitter transmitter(&queue, GroupRate::rds(), [&now]() { return now; });
    transmitter.start(false);
    now = 1664000000 - 1;
    transmitter.runDueSlots();
    QCOMPARE(transmitter.slotCount(), qint64(18));
    now = 1664000000;
    // The return value is the number of slots run by this call, while slotCount() is the total
    // since the start. A second call at the same time therefore returns 0.
    QCOMPARE(transmitter.runDueSlots(), qint64(1));
    QCOMPARE(transmitter.slotCount(), qint64(19));
    QCOMPARE(transmitter.runDueSlots(), qint64(0));
}

void TestTransmitter::underrunsOnlyWithSource()
{
    qint64 now = 0;
    GroupQueue queue(8);
    Transmitter transmitter(&queue, GroupRate{10, 1}, [&now]() { return now; });
    transmitter.start(false);

    now += 1000000000; // 10 empty slots, nobody connected
    transmitter.runDueSlots();
    QCOMPARE(transmitter.underrunCount(), qint64(0));
    // -1 means there has been no underrun yet.
    QCOMPARE(transmitter.lastUnderrunNs(), qint64(-1));

    transmitter.setSourceConnected(true);
    queue.push({1, 0, 0, 0});
    queue.push({2, 0, 0, 0});
    queue.push({3, 0, 0, 0});
    now += 1000000000; // 10 slots: 3 groups, then 7 underruns
    transmitter.runDueSlots();
    QCOMPARE(transmitter.sentCount(), qint64(3));
    QCOMPARE(transmitter.underrunCount(), qint64(7));
    QCOMPARE(transmitter.lastUnderrunNs(), qint64(2000000000)); // slot 20 falls due at 2 s

    // The five slots of the next half second still run and count as slots, 21 to 25, but with no
    // source their emptiness is no underrun.
    transmitter.setSourceConnected(false);
    now += 500000000;
    transmitter.runDueSlots();
    QCOMPARE(transmitter.slotCount(), qint64(25));
    QCOMPARE(transmitter.underrunCount(), qint64(7));
}

void TestTransmitter::queueBoundsAndOrder()
{
    qint64 now = 0;
    GroupQueue queue(3);
    Transmitter transmitter(&queue, GroupRate{1000, 1}, [&now]() { return now; });
    QList<RdsGroup> sent;
    // Both objects live in this thread, so the lambda runs during runDueSlots() and the list is
    // complete when that returns.
    connect(&transmitter, &Transmitter::groupSent, this,
            [&sent](const RdsGroup &group) { sent.append(group); });
    transmitter.start(false);

    // A full queue refuses the new group and keeps the old ones: 4 and 5 are lost and must not
    // turn up in the sent list.
    for (quint16 i = 1; i <= 5; ++i)
        QCOMPARE(queue.push({i, 0, 0, 0}), i <= 3);
    QCOMPARE(queue.level(), 3);
    QCOMPARE(queue.peak(), 3);
    now += 2000000; // two slots
    transmitter.runDueSlots();
    QCOMPARE(queue.level(), 1);
    QVERIFY(queue.push({6, 0, 0, 0}));
    // Ten slots for the two groups left, 3 and 6. The empty slots emit no groupSent, so the list
    // ends at four.
    now += 10000000;
    transmitter.runDueSlots();
    QCOMPARE(sent.size(), 4);
    QCOMPARE(sent[0].a, quint16(1));
    QCOMPARE(sent[1].a, quint16(2));
    QCOMPARE(sent[2].a, quint16(3));
    QCOMPARE(sent[3].a, quint16(6));
    // The peak is the highest level reached; draining the queue does not lower it.
    QCOMPARE(queue.peak(), 3);

    GroupDigest digest;
    for (const RdsGroup &group : sent)
        digest.add(group);
    QCOMPARE(transmitter.sentDigest().value(), digest.value());
    GroupDigest reordered;
    // The same groups with the first two swapped: the digest has to depend on order, not just on
    // content.
    for (int i : {1, 0, 2, 3})
        reordered.add(sent[i]);
    QVERIFY(reordered.value() != digest.value());
}

void TestTransmitter::realTimerKeepsGoing()
{
    // With its own timer and clock the transmitter empties the queue by
    // itself; how fast is not asserted.
    GroupQueue queue(8);
    Transmitter transmitter(&queue, GroupRate{200, 1});
    for (quint16 i = 0; i < 8; ++i)
        queue.push({i, 0, 0, 0});
    transmitter.start();
    // Waits in the event loop, where the timer can fire. Eight slots at 200 per second need about
    // 40 ms, far below the macro's timeout.
    QTRY_COMPARE(transmitter.sentCount(), qint64(8));
    QCOMPARE(queue.level(), 0);
}

// Groups with blocks missing wait in their place, count neither in the
// level nor against the capacity, and come out ahead of the next whole
// group; with no whole group left they come out all the same.
void TestTransmitter::partialGroupsRideAlong()
{
    GroupQueue queue(2);
    QVERIFY(queue.pushPartial({1, 0, 0, 0}, 1));
    QVERIFY(queue.push({2, 0, 0, 0}));
    QVERIFY(queue.pushPartial({3, 0, 0, 0}, 1));
    QVERIFY(!queue.pushPartial({4, 0, 0, 0}, 9)); // two are waiting already
    // Fits although three groups are already waiting, because only group 2 counts against the
    // capacity of 2. Group 7 is then one whole group too many.
    QVERIFY(queue.push({6, 0, 0, 0}));
    QVERIFY(!queue.push({7, 0, 0, 0}));
    QCOMPARE(queue.level(), 2);
    QCOMPARE(queue.peak(), 2);

    QList<int> order;
    // Partial groups are logged as negative numbers, -(a * 10 + mask), so group 8 with mask 2
    // becomes -82. Whole groups are logged as plain a, which shows both kinds in one sequence.
    const auto partial = [&](const RdsGroup &group, quint8 mask) {
        order.append(-int(group.a) * 10 - mask);
    };
    RdsGroup group;
    // One pop hands partial group 1 to the callback first and then returns whole group 2, so the
    // log starts with -11, 2.
    QVERIFY(queue.pop(&group, partial));
    order.append(group.a);
    QCOMPARE(queue.level(), 1);
    QVERIFY(queue.pushPartial({8, 0, 0, 0}, 2));
    QVERIFY(queue.pop(&group, partial));
    order.append(group.a);
    // False means no whole group was left, yet the callback has still received partial group 8.
    QVERIFY(!queue.pop(&group, partial));
    QCOMPARE(order, (QList<int>{-11, 2, -31, 6, -82}));
    QCOMPARE(queue.level(), 0);
}

// Sets up a QCoreApplication without a GUI; realTimerKeepsGoing() needs its event loop.
QTEST_GUILESS_MAIN(TestTransmitter)
#include "tst_transmitter.moc"
