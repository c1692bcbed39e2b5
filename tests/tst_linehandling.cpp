// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// What received lines do: the events pane, the registered-events list and
// the fill level, on a command port and on a data port.

#include <QtTest>

#include <QListWidget>

#include "testsupport.h"

// Sends lines to a real FMRemote window over a loopback connection and compares what the window
// shows and remembers afterwards. handling_data supplies rows of port kind, lines to send,
// expected registered names and expected fill level, and handling plays one row against a fresh
// window and server. lostConnectionKeepsRegistrations checks what remains once the server hangs
// up. Socket data arrives through the event loop, so both tests wait until the window has consumed
// the input before they compare.
class TestLineHandling : public QObject
{
    Q_OBJECT

private slots:
    void handling_data();
    void handling();
    void lostConnectionKeepsRegistrations();

private:
    static QStringList registeredNames(FMRemote &w);
};

// Reads the list widget from top to bottom, so comparing the result checks order and duplicates as
// well as the names.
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
    // Names and types here must agree with the QFETCH lines in handling and with the order of the
    // values streamed into each row.
    QTest::addColumn<bool>("dataPort");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("registered");
    QTest::addColumn<int>("fillLevel");

    // Every row starts with the fill level at 10.
    const bool command = false;
    const bool data = true;

    QTest::newRow("REG adds") << command << QStringList{"REG ok: RDS"} << QStringList{"RDS"} << 10;
    QTest::newRow("REG twice adds twice")
        << command << QStringList{"REG ok: RDS", "REG ok: RDS"} << QStringList{"RDS", "RDS"} << 10;
    // After the four REG lines the list holds RDS, PS, RDS, RT. The UNR line takes out the first
    // and third entries, which leaves PS, RT.
    QTest::newRow("UNR removes every entry of the name, keeps the order of the rest")
        << command << QStringList{"REG ok: RDS", "REG ok: PS", "REG ok: RDS", "REG ok: RT", "UNR ok: RDS"}
        << QStringList{"PS", "RT"} << 10;
    // The name is the third word, so "fourth" and "word" are ignored, and neither doubled blanks,
    // tabs nor leading blanks shift the count.
    QTest::newRow("odd white space")
        << command << QStringList{"REG  ok:\tRDS  fourth word", "  REG ok: PS  "}
        << QStringList{"RDS", "PS"} << 10;
    QTest::newRow("no-break space separates words")
        << command << QStringList{QStringLiteral("REG\u00a0ok:\u00a0PI")} << QStringList{"PI"} << 10;
    QTest::newRow("words compared exactly")
        << command << QStringList{"REG OK: RDS", "reg ok: RDS", "REG ok RDS", "REG: ok: RDS", "REGok: RDS"}
        << QStringList{} << 10;
    QTest::newRow("UNR is case-sensitive")
        << command << QStringList{"REG ok: RDS", "UNR ok: rds"} << QStringList{"RDS"} << 10;
    QTest::newRow("UNR of an unknown name changes nothing")
        << command << QStringList{"REG ok: RDS", "UNR ok: PS"} << QStringList{"RDS"} << 10;
    QTest::newRow("acknowledgements without a name change nothing")
        << command << QStringList{"REG ok: RDS", "REG ok:", "UNR ok:", "UNR   ok:  "}
        << QStringList{"RDS"} << 10;
    QTest::newRow("numbers mean nothing on a command port")
        << command << QStringList{"FILL 70", "X 0"} << QStringList{} << 10;
    QTest::newRow("blank line shown, nothing else") << command << QStringList{"   "} << QStringList{} << 10;

    QTest::newRow("fill 70") << data << QStringList{"FILL 70"} << QStringList{} << 70;
    QTest::newRow("any first word, negative") << data << QStringList{"Q -3"} << QStringList{} << -3;
    QTest::newRow("plus sign") << data << QStringList{"Q +12"} << QStringList{} << 12;
    QTest::newRow("zero") << data << QStringList{"FILL 0"} << QStringList{} << 0;
    QTest::newRow("later words ignored") << data << QStringList{"FILL\t 33  7 x"} << QStringList{} << 33;
    QTest::newRow("last report wins") << data << QStringList{"FILL 80", "FILL 20"} << QStringList{} << 20;
    // The expected value is written as a subtraction because 2147483648 does not fit an int, so
    // negating that literal would not give an int constant.
    QTest::newRow("smallest 32-bit value")
        << data << QStringList{"FILL -2147483648"} << QStringList{} << int(-2147483647 - 1);
    // Anything that is not a whole decimal 32-bit number leaves the level
    // where it was, so a stray reply cannot release the flow control.
    QTest::newRow("number with letters keeps the level")
        << data << QStringList{"FILL 12abc"} << QStringList{} << 10;
    // The first two numbers lie just one step outside the 32-bit range at either end.
    QTest::newRow("out of range keeps the level")
        << data << QStringList{"FILL 2147483648", "FILL -2147483649", "FILL 99999999999"} << QStringList{} << 10;
    QTest::newRow("hex, exponent, separators keep the level")
        << data << QStringList{"FILL 0x10", "FILL 1e3", "FILL 1,000", "FILL +", "FILL --1"}
        << QStringList{} << 10;
    // The level goes from 10 to 55 at the second line and stays there, so a valid report still
    // counts between two lines without a number.
    QTest::newRow("error line keeps the level")
        << data << QStringList{"ERR unknown command", "FILL 55", "DATA rejected: not a group"}
        << QStringList{} << 55;
    QTest::newRow("single word keeps the level") << data << QStringList{"70"} << QStringList{} << 10;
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
    // Set after connecting and before the first line is sent, so a final 10 means that no line
    // moved the level.
    FMRemoteProbe::setFillLevel(window, 10);

    // Each line gets its own CR LF, the last one included. {"FILL 80", "FILL 20"} leaves as "FILL
    // 80\r\nFILL 20\r\n" in a single write, so several lines can reach the window together.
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
    // Without this wait the connection could drop before the two registrations were read, and the
    // test would fail for the wrong reason.
    QVERIFY(waitUntilConsumed(window));

    server.dropClient();
    QTRY_COMPARE(FMRemoteProbe::socket(window)->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(registeredNames(window), (QStringList{"PS", "RT"}));
}

// QTEST_MAIN sets up the QApplication that the window's widgets need.
QTEST_MAIN(TestLineHandling)
#include "tst_linehandling.moc"
