// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// What received lines do: the events pane, the registered-events list and
// the fill level, on a command port and on a data port.

#include <QtTest>

#include <QListWidget>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <random>

#include "testsupport.h"

class TestLineHandling : public QObject
{
    Q_OBJECT

private slots:
    void handling_data();
    void handling();
    void lostConnectionKeepsRegistrations();
    void acknowledgementBatches_data();
    void acknowledgementBatches();
    void registeredListMatchesAcknowledgements();
    void unregistrationCostOnLongList();

private:
    static QStringList registeredNames(FMRemote &w);
};

QStringList TestLineHandling::registeredNames(FMRemote &w)
{
    QStringList names;
    QListWidget *list = FMRemoteProbe::ui(w).registered;
    for (int row = 0; row < list->count(); ++row)
        names << list->item(row)->text();
    return names;
}

void TestLineHandling::handling_data()
{
    QTest::addColumn<bool>("dataPort");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("registered");
    QTest::addColumn<int>("fillLevel");

    // Every row starts with the fill level at 10.
    const bool command = false;
    const bool data = true;

    // What each line means is the reply rule's, tested on its own
    // (tests/console/lines/tst_linerules.cpp); these rows show the window
    // applying it: the list, the fill level, and the port deciding.
    QTest::newRow("REG adds") << command << QStringList{"REG ok: RDS"} << QStringList{"RDS"} << 10;
    QTest::newRow("REG twice adds twice")
        << command << QStringList{"REG ok: RDS", "REG ok: RDS"} << QStringList{"RDS", "RDS"} << 10;
    QTest::newRow("UNR removes every entry of the name, keeps the order of the rest")
        << command
        << QStringList{"REG ok: RDS", "REG ok: PS", "REG ok: RDS", "REG ok: RT", "UNR ok: RDS"}
        << QStringList{"PS", "RT"} << 10;
    QTest::newRow("odd white space")
        << command << QStringList{"REG  ok:\tRDS  fourth word", "  REG ok: PS  "}
        << QStringList{"RDS", "PS"} << 10;
    QTest::newRow("words compared exactly")
        << command << QStringList{"REG OK: RDS", "reg ok: RDS", "REG ok RDS"} << QStringList{}
        << 10;
    QTest::newRow("UNR is case-sensitive")
        << command << QStringList{"REG ok: RDS", "UNR ok: rds"} << QStringList{"RDS"} << 10;
    QTest::newRow("UNR of an unknown name changes nothing")
        << command << QStringList{"REG ok: RDS", "UNR ok: PS"} << QStringList{"RDS"} << 10;
    QTest::newRow("acknowledgements without a name change nothing")
        << command << QStringList{"REG ok: RDS", "REG ok:", "UNR ok:"} << QStringList{"RDS"} << 10;
    QTest::newRow("numbers mean nothing on a command port")
        << command << QStringList{"FILL 70", "X 0"} << QStringList{} << 10;
    QTest::newRow("blank line shown, nothing else")
        << command << QStringList{"   "} << QStringList{} << 10;

    QTest::newRow("fill 70") << data << QStringList{"FILL 70"} << QStringList{} << 70;
    QTest::newRow("any first word, negative") << data << QStringList{"Q -3"} << QStringList{} << -3;
    QTest::newRow("last report wins")
        << data << QStringList{"FILL 80", "FILL 20"} << QStringList{} << 20;
    // Anything that is not a whole decimal 32-bit number leaves the level
    // where it was, so a stray reply cannot release the flow control.
    QTest::newRow("number with letters keeps the level")
        << data << QStringList{"FILL 12abc"} << QStringList{} << 10;
    QTest::newRow("out of range keeps the level")
        << data << QStringList{"FILL 2147483648"} << QStringList{} << 10;
    QTest::newRow("error line keeps the level")
        << data << QStringList{"ERR unknown command", "FILL 55", "DATA rejected: not a group"}
        << QStringList{} << 55;
    QTest::newRow("single word keeps the level")
        << data << QStringList{"70"} << QStringList{} << 10;
    QTest::newRow("REG acknowledgement on a data port: no entry, level kept")
        << data << QStringList{"REG ok: RDS"} << QStringList{} << 10;
}

void TestLineHandling::handling()
{
    QFETCH(bool, dataPort);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, registered);
    QFETCH(int, fillLevel);

    MessageBoxCatcher boxes;
    FMRemote window;
    LoopbackServer server(dataPort ? LoopbackServer::DataPort : LoopbackServer::CommandPort);
    connectThroughDialog(window, QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(server.waitForClient());
    QTRY_COMPARE(FMRemoteProbe::socket(window)->state(), QAbstractSocket::ConnectedState);
    FMRemoteProbe::setFillLevel(window, 10);

    server.write((lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    QVERIFY(waitUntilConsumed(window));

    // Every line is shown exactly as received, whatever it also did.
    QCOMPARE(FMRemoteProbe::eventsText(window), lines.join(QLatin1Char('\n')));
    QCOMPARE(registeredNames(window), registered);
    QCOMPARE(FMRemoteProbe::fillLevel(window), fillLevel);
    // Nothing is ever answered.
    QCOMPARE(server.received, QByteArray());
}

void TestLineHandling::lostConnectionKeepsRegistrations()
{
    MessageBoxCatcher boxes;
    FMRemote window;
    LoopbackServer server(LoopbackServer::CommandPort);
    connectThroughDialog(window, QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(server.waitForClient());
    server.write("REG ok: PS\r\nREG ok: RT\r\n");
    QVERIFY(waitUntilConsumed(window));

    server.dropClient();
    QTRY_COMPARE(FMRemoteProbe::socket(window)->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(registeredNames(window), (QStringList{"PS", "RT"}));
}

void TestLineHandling::acknowledgementBatches_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("registered");

    const auto ack = [](const char *verb, const QString &name) {
        return QLatin1String(verb) + QLatin1String(" ok: ") + name;
    };

    // Each batch is more than a slice can remove, so that removals are left
    // to later slices while the lines after them are already handled.
    QStringList lines;
    QStringList registered;
    for (int i = 0; i < 30000; ++i) {
        lines << ack("REG", "A") << ack("REG", "X");
        registered << QStringLiteral("A");
    }
    lines << ack("UNR", "X") << ack("REG", "X") << ack("REG", "B");
    registered << QStringLiteral("X") << QStringLiteral("B");
    QTest::newRow("registered, unregistered and registered again in one slice")
        << lines << registered;

    lines.clear();
    registered.clear();
    for (int i = 0; i < 50000; ++i)
        lines << ack("REG", QStringLiteral("F%1").arg(i % 5));
    lines << ack("UNR", "F0") << ack("REG", "F0") << ack("UNR", "F1") << ack("REG", "F2");
    for (int i = 0; i < 10000; ++i)
        registered << QStringLiteral("F2") << QStringLiteral("F3") << QStringLiteral("F4");
    registered << QStringLiteral("F0") << QStringLiteral("F2");
    QTest::newRow("five names, the entries of two all through the list") << lines << registered;

    // Every name unregistered while it is in the list, in a shuffled order;
    // every thousandth registered again right after.
    lines.clear();
    registered.clear();
    QStringList names;
    for (int i = 0; i < 20000; ++i) {
        names << QStringLiteral("E%1").arg(i);
        lines << ack("REG", names.constLast());
    }
    std::shuffle(names.begin(), names.end(), std::mt19937(42));
    for (int i = 0; i < names.size(); ++i) {
        lines << ack("UNR", names[i]);
        if (i % 1000 == 0) {
            lines << ack("REG", names[i]);
            registered << names[i];
        }
    }
    QTest::newRow("each name once, shuffled, some registered again") << lines << registered;

    lines.clear();
    for (int i = 0; i < 20000; ++i)
        lines << ack("REG", "X");
    lines << ack("REG", "Y") << ack("UNR", "X") << ack("UNR", "Y");
    QTest::newRow("one name twenty thousand times") << lines << QStringList{};
}

// Acknowledgements by the ten thousand, written at once, reach the list
// through the slices a flood is worked off in: the list ends as the rule
// says, each line shown.
void TestLineHandling::acknowledgementBatches()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, registered);

    MessageBoxCatcher boxes;
    FMRemote window;
    LoopbackServer server(LoopbackServer::CommandPort);
    connectThroughDialog(window, QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(server.waitForClient());
    QTRY_COMPARE(FMRemoteProbe::socket(window)->state(), QAbstractSocket::ConnectedState);

    const QString &last = lines.constLast();
    server.client()->write((lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    QListWidget *list = FMRemoteProbe::ui(window).registered;
    QTRY_VERIFY_WITH_TIMEOUT(list->count() == registered.size()
                                 && FMRemoteProbe::ui(window).events->document()->lastBlock().text()
                                        == last,
                             120000);
    QCOMPARE(registeredNames(window), registered);
    QCOMPARE(FMRemoteProbe::eventsText(window), lines.join(QLatin1Char('\n')));
    QCOMPARE(server.received, QByteArray());
}

// The registered list after random acknowledgements, compared after every
// step with the list kept by the plain rule: REG appends, UNR removes every
// entry of its name and keeps the others in their order. The list is also
// changed behind handleLine's back (emptied as a new connection does, an
// entry renamed or removed), which the console must follow as well.
void TestLineHandling::registeredListMatchesAcknowledgements()
{
    MessageBoxCatcher boxes;
    FMRemote window;
    FMRemoteProbe::setPort(window, 1248);
    QListWidget *list = FMRemoteProbe::ui(window).registered;
    const QStringList names{"RDS", "PS", "RT", "PI", "rds"};

    for (quint32 seed = 1; seed <= 20; ++seed) {
        QRandomGenerator random(seed);
        list->clear();
        QStringList expected;
        for (int step = 0; step < 400; ++step) {
            const QString &name = names[random.bounded(int(names.size()))];
            const int action = random.bounded(100);
            QString line;
            if (action < 50) {
                line = QStringLiteral("REG ok: ") + name;
                expected.append(name);
            } else if (action < 94) {
                line = QStringLiteral("UNR ok: ") + name;
                expected.removeAll(name);
            } else if (action < 95) {
                list->clear();
                expected.clear();
            } else if (action < 97 && !expected.isEmpty()) {
                const int row = random.bounded(int(expected.size()));
                list->item(row)->setText(name);
                expected[row] = name;
            } else if (action < 99 && !expected.isEmpty()) {
                const int row = random.bounded(int(expected.size()));
                delete list->item(row);
                expected.removeAt(row);
            } else {
                // Words that must not touch the list.
                line = QStringLiteral("UNR OK: ") + name;
            }
            if (!line.isEmpty())
                FMRemoteProbe::handleLine(window, line);
            QVERIFY2(
                registeredNames(window) == expected,
                qPrintable(
                    QStringLiteral("seed %1, step %2, after \"%3\"").arg(seed).arg(step).arg(line)));
        }
    }
}

// An entry that counts how often its text is read.
class CountingItem : public QListWidgetItem
{
public:
    CountingItem(const QString &text, int *counter) : QListWidgetItem(text), reads(counter) {}
    QVariant data(int role) const override
    {
        if (role == Qt::DisplayRole)
            ++*reads;
        return QListWidgetItem::data(role);
    }

private:
    int *reads;
};

// On a long list, an unregistration of a name that has no entry reads no
// entry at all, and one of a name near the end reads only the entries
// after it: the cost does not grow with the list.
void TestLineHandling::unregistrationCostOnLongList()
{
    MessageBoxCatcher boxes;
    FMRemote window;
    FMRemoteProbe::setPort(window, 1248);
    QListWidget *list = FMRemoteProbe::ui(window).registered;

    constexpr int Entries = 100000;
    int reads = 0;
    for (int i = 0; i < Entries; ++i)
        list->addItem(new CountingItem(QStringLiteral("E%1").arg(i % 1000), &reads));
    FMRemoteProbe::handleLine(window, QStringLiteral("REG ok: LAST"));
    FMRemoteProbe::handleLine(window, QStringLiteral("REG ok: TAIL"));

    reads = 0;
    for (int i = 0; i < 20000; ++i)
        FMRemoteProbe::handleLine(window, QStringLiteral("UNR ok: X%1").arg(i));
    QCOMPARE(reads, 0);
    QCOMPARE(list->count(), Entries + 2);

    FMRemoteProbe::handleLine(window, QStringLiteral("UNR ok: LAST"));
    QCOMPARE(reads, 0); // only the two plain entries at the end were read
    QCOMPARE(list->count(), Entries + 1);
    QCOMPARE(list->item(Entries)->text(), QStringLiteral("TAIL"));

    // A name with entries all through the list is still removed everywhere.
    FMRemoteProbe::handleLine(window, QStringLiteral("UNR ok: E7"));
    QCOMPARE(list->count(), Entries + 1 - Entries / 1000);
    for (int row = 0; row < list->count(); ++row)
        QVERIFY(list->item(row)->text() != QStringLiteral("E7"));
    QCOMPARE(list->item(0)->text(), QStringLiteral("E0"));
    QCOMPARE(list->item(7)->text(), QStringLiteral("E8"));
}

QTEST_MAIN(TestLineHandling)
#include "tst_linehandling.moc"
