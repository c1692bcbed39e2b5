// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// A flood of server lines: every line is shown and interpreted exactly once,
// in arrival order, while the window keeps serving input and timers.

#include <QtTest>

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

#include "testsupport.h"

// What the operator does while the old connection's lines are still being
// worked off after the connection dialog was accepted, and what the new
// server then gets from the log playback.
enum class Operator { Nothing, Stops, ChoosesLog };
constexpr int BacklogLines = 330000;
enum class Plays { Nothing, OldLogGoesOn, NewLogFromItsStart };
Q_DECLARE_METATYPE(Operator)
Q_DECLARE_METATYPE(Plays)

// Every test starts with a shown window connected to a command-port server.
class TestFlood : public RigTest
{
    Q_OBJECT

public:
    TestFlood() : RigTest(Rig::Shown, LoopbackServer::CommandPort) {}

private slots:
    void everyLineOnceInOrder();
    void inputServedDuringFlood();
    void readBufferBoundedDuringFlood();
    void backlogShownBeforeReconnecting();
    void reconnectingServesTheEventLoop();
    void operatorDuringBacklogStands_data();
    void operatorDuringBacklogStands();

private:
    static QByteArray flood(int count, int from = 0);
    static QByteArray backlog(const QByteArray &last);
};

QByteArray TestFlood::flood(int count, int from)
{
    QByteArray bytes;
    for (int i = from; i < from + count; ++i)
        bytes += "EVT CLOCK " + QByteArray::number(i) + "\r\n";
    return bytes;
}

// Lines that the socket's read buffer holds whole (what waits in the system
// when the dialog is accepted is lost, by design), and that are still many
// slices of the pane's work once the system has handed them all over: a
// third of a million one-letter lines, then the given ones.
QByteArray TestFlood::backlog(const QByteArray &last)
{
    QByteArray bytes;
    for (int i = 0; i < BacklogLines; ++i)
        bytes += "E\r\n";
    return bytes + last;
}

// Registrations and unregistrations scattered through a flood take effect
// in order, and the pane holds every line once, in order.
void TestFlood::everyLineOnceInOrder()
{
    QByteArray bytes = flood(60000, 0) + "REG ok: PS\r\n" + flood(60000, 60000) + "REG ok: RT\r\n"
                       + flood(60000, 120000) + "UNR ok: PS\r\n" + flood(60000, 180000)
                       + "REG ok: PI\r\n";
    server->client()->write(bytes);
    QPlainTextEdit *pane = rig->ui().events;
    QTRY_VERIFY_WITH_TIMEOUT(pane->document()->lastBlock().text() == QLatin1String("REG ok: PI"),
                             60000);

    const QStringList shown = FMRemoteProbe::eventsText(rig->window).split(QLatin1Char('\n'));
    const QStringList sent = QString::fromLatin1(bytes).split(QStringLiteral("\r\n"),
                                                              Qt::SkipEmptyParts);
    QCOMPARE(shown.size(), sent.size());
    QVERIFY(shown == sent);

    // Repainting, held back while the backlog was worked off, is back on.
    QVERIFY(pane->updatesEnabled());

    QListWidget *registered = rig->ui().registered;
    QCOMPARE(registered->count(), 2);
    QCOMPARE(registered->item(0)->text(), QStringLiteral("RT"));
    QCOMPARE(registered->item(1)->text(), QStringLiteral("PI"));
}

// While a long flood is being shown, a key typed into the command line and
// a timer are served long before the flood's last line reaches the pane.
void TestFlood::inputServedDuringFlood()
{
    QLineEdit *run = rig->ui().run;
    run->setFocus();

    const int lines = 400000;
    QPlainTextEdit *pane = rig->ui().events;
    int shownWhenTyped = -1;
    int shownWhenFired = -1;
    bool posted = false;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject scope; // ends the connections below before the variables go
    connect(run, &QLineEdit::textChanged, &scope,
            [&]() { shownWhenTyped = pane->document()->blockCount(); });
    connect(&timer, &QTimer::timeout, &scope,
            [&]() { shownWhenFired = pane->document()->blockCount(); });
    // Once the first slice is in the pane, a key press and a timer go into
    // the event queue behind the flood, which takes many more slices (of at
    // most 65536 lines each), with the event loop running between them.
    connect(pane->document(), &QTextDocument::blockCountChanged, &scope, [&]() {
        if (posted)
            return;
        posted = true;
        QCoreApplication::postEvent(run, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier,
                                                       QStringLiteral("x")));
        QCoreApplication::postEvent(run, new QKeyEvent(QEvent::KeyRelease, Qt::Key_X,
                                                       Qt::NoModifier, QStringLiteral("x")));
        timer.start(1);
    });
    server->client()->write(flood(lines));
    QTRY_VERIFY(shownWhenFired >= 0 && shownWhenTyped >= 0);
    QCOMPARE(run->text(), QStringLiteral("x"));
    QVERIFY2(shownWhenTyped < lines, qPrintable(QString::number(shownWhenTyped)));
    QVERIFY2(shownWhenFired < lines, qPrintable(QString::number(shownWhenFired)));

    QTRY_COMPARE_WITH_TIMEOUT(pane->document()->blockCount(), lines, 120000);
    QCOMPARE(pane->document()->lastBlock().text(), QStringLiteral("EVT CLOCK %1").arg(lines - 1));
}

// A flood of several megabytes, faster than the pane takes it: the socket
// never holds more than its bound (the rest waits in the system, not in the
// window), and every line is still shown once, in order.
void TestFlood::readBufferBoundedDuringFlood()
{
    QTcpSocket *socket = rig->socket();
    const qint64 bound = socket->readBufferSize();
    QVERIFY(bound > 0);
    const int lines = 300000;
    const QByteArray bytes = flood(lines);
    QVERIFY(bytes.size() > 4 * bound);

    qint64 highestHeld = 0;
    QObject scope;
    auto sample = [&]() { highestHeld = qMax(highestHeld, socket->bytesAvailable()); };
    connect(socket, &QTcpSocket::readyRead, &scope, sample);
    connect(FMRemoteProbe::drainTimer(rig->window), &QTimer::timeout, &scope, sample);

    server->client()->write(bytes);
    QPlainTextEdit *pane = rig->ui().events;
    QTRY_COMPARE_WITH_TIMEOUT(pane->document()->blockCount(), lines, 120000);
    QVERIFY2(highestHeld <= bound, qPrintable(QString::number(highestHeld)));
    QVERIFY(highestHeld > 0);
    const QStringList shown = FMRemoteProbe::eventsText(rig->window).split(QLatin1Char('\n'));
    QVERIFY(shown == QString::fromLatin1(bytes).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts));
    QVERIFY(pane->updatesEnabled());
}

// Lines the old connection delivered are shown in full even when the
// operator reconnects while they are still being worked off; the new
// connection is made once they are.
void TestFlood::backlogShownBeforeReconnecting()
{
    const int lines = BacklogLines + 1;
    const QByteArray bytes = backlog("LAST\r\n");
    QTcpSocket *socket = rig->socket();
    QVERIFY(bytes.size() < socket->readBufferSize());
    // Everything is read from the system into the window's socket, and
    // none of it shown, when the dialog is accepted.
    ReceiveHold held(rig->window);
    server->write(bytes);
    QTRY_COMPARE(socket->bytesAvailable(), qint64(bytes.size()));
    QPlainTextEdit *pane = rig->ui().events;

    LoopbackServer next(LoopbackServer::CommandPort);
    connectThroughDialog(rig->window, QStringLiteral("127.0.0.1"), next.port());
    // Accepting the dialog worked off one slice at most: the rest waits,
    // and so does the new connection.
    QVERIFY2(pane->document()->blockCount() < lines,
             qPrintable(QString::number(pane->document()->blockCount())));
    QCOMPARE(next.connections(), 0);
    held.release();

    QVERIFY(next.waitForClient());
    QCOMPARE(pane->document()->blockCount(), lines);
    QVERIFY(pane->updatesEnabled());
    QCOMPARE(pane->document()->lastBlock().text(), QStringLiteral("LAST"));
}

// Reconnecting while a long backlog waits: the old lines are shown in slices,
// with the event loop running between them, all before the new connection
// is attempted and under the old port's rules.
void TestFlood::reconnectingServesTheEventLoop()
{
    QTcpSocket *socket = rig->socket();

    const int lines = BacklogLines;
    const QByteArray bytes = backlog("REG ok: OLD\r\nX 55\r\n");
    QVERIFY(bytes.size() < socket->readBufferSize());
    ReceiveHold held(rig->window);
    server->write(bytes);
    const int allShown = lines + 2;
    QPlainTextEdit *pane = rig->ui().events;
    QTRY_COMPARE(socket->bytesAvailable(), qint64(bytes.size()));
    FMRemoteProbe::setFillLevel(rig->window, 7);

    // When the window lets the old server go (its title drops the address),
    // a timer is armed: it must fire while the backlog is still being worked
    // off. And when the new attempt starts, the old lines must all be shown.
    int shownWhenFired = -1;
    int shownAtNewAttempt = -1;
    QString lastAtNewAttempt;
    bool armed = false;
    connect(&rig->window, &QWidget::windowTitleChanged, this, [&]() {
        if (armed)
            return;
        armed = true;
        QTimer::singleShot(0, &rig->window,
                           [&]() { shownWhenFired = pane->document()->blockCount(); });
    });
    connect(socket, &QTcpSocket::stateChanged, this, [&](QAbstractSocket::SocketState state) {
        if ((state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState)
            && armed && shownAtNewAttempt < 0) {
            shownAtNewAttempt = pane->document()->blockCount();
            lastAtNewAttempt = pane->document()->lastBlock().text();
        }
    });

    LoopbackServer next(LoopbackServer::DataPort);
    connectThroughDialog(rig->window, QStringLiteral("127.0.0.1"), next.port());
    // From here on the backlog is worked off as on any machine.
    held.release();
    QVERIFY(next.waitForClient());
    QTRY_COMPARE(socket->state(), QAbstractSocket::ConnectedState);

    QVERIFY2(shownWhenFired >= 0 && shownWhenFired < allShown,
             qPrintable(QString::number(shownWhenFired)));
    QCOMPARE(shownAtNewAttempt, allShown);
    QCOMPARE(lastAtNewAttempt, QStringLiteral("X 55"));
    QCOMPARE(FMRemoteProbe::port(rig->window), quint32(next.port()));
    // "REG ok: OLD" counted on the old port and went with the old list; "X 55"
    // was no fill report there.
    QCOMPARE(rig->ui().registered->count(), 0);
    QCOMPARE(rig->fillLevel(), 7);
    QVERIFY(pane->updatesEnabled());
}

void TestFlood::operatorDuringBacklogStands_data()
{
    QTest::addColumn<LoopbackServer::Kind>("oldKind");
    QTest::addColumn<LoopbackServer::Kind>("newKind");
    QTest::addColumn<Operator>("action");
    QTest::addColumn<Plays>("plays");

    const auto command = LoopbackServer::CommandPort;
    const auto data = LoopbackServer::DataPort;
    QTest::newRow("Stop, data port to data port")
        << data << data << Operator::Stops << Plays::Nothing;
    // The old port is of the other kind, so that the clock shows which port
    // the choice followed.
    QTest::newRow("log chosen, data port to command port")
        << data << command << Operator::ChoosesLog << Plays::Nothing;
    QTest::newRow("log chosen, command port to data port")
        << command << data << Operator::ChoosesLog << Plays::NewLogFromItsStart;
    QTest::newRow("no Stop, data port to data port")
        << data << data << Operator::Nothing << Plays::OldLogGoesOn;
}

// The playback clock follows the new port as soon as the connection dialog
// is accepted. While the old connection's lines are still being worked off,
// its ticks send nothing, and what the operator does meanwhile (Stop, or a
// new log, whose clock follows the port just chosen) stands once the new
// connection is made.
void TestFlood::operatorDuringBacklogStands()
{
    QFETCH(LoopbackServer::Kind, oldKind);
    QFETCH(LoopbackServer::Kind, newKind);
    QFETCH(Operator, action);
    QFETCH(Plays, plays);

    LoopbackServer old(oldKind);
    QVERIFY(rig->connectTo(old));
    const QByteArray logA = numberedLog("A", 5000);
    chooseLogFile(rig->window, rig->writeFile(QStringLiteral("a.log"), logA));
    if (oldKind == LoopbackServer::DataPort)
        QTRY_VERIFY(old.lines().size() >= 2);

    // A backlog that takes many slices to work off, all of it read from the
    // system into the window's socket, held there from before it arrives
    // until the operator has acted: whatever the machine's speed, the
    // operator acts while the reconnection is still working it off, as one
    // does on a machine that is slow enough.
    ReceiveHold held(rig->window);
    const int lines = BacklogLines + 1;
    const QByteArray bytes = backlog("LAST\r\n");
    old.client()->write(bytes);
    QTcpSocket *socket = rig->socket();
    QTRY_COMPARE(socket->bytesAvailable(), qint64(bytes.size()));
    // Every line the ticks read before the hold has reached the old server.
    const int sentToOld = linesRead(logA, rig->logFile()->pos());
    QTRY_COMPARE(int(old.lines().size()), sentToOld);
    QTextDocument *pane = rig->ui().events->document();

    LoopbackServer next(newKind);
    connectThroughDialog(rig->window, QStringLiteral("127.0.0.1"), next.port());
    switch (action) {
    case Operator::Nothing:
        break;
    case Operator::Stops:
        rig->ui().actStop->trigger();
        break;
    case Operator::ChoosesLog:
        chooseLogFile(rig->window, rig->writeFile(QStringLiteral("b.log"), numberedLog("B", 5000)));
        // The clock follows the port chosen in the dialog, not the old one
        // whose lines are still being worked off.
        QCOMPARE(rig->timer()->isActive(), newKind == LoopbackServer::DataPort);
        break;
    }
    // A running clock ticks a few times while the backlog waits: its ticks
    // read nothing and send nothing.
    if (rig->timer()->isActive()) {
        QSignalSpy ticks(rig->timer(), &QTimer::timeout);
        QTRY_VERIFY(ticks.count() >= 3);
    }
    QVERIFY2(pane->blockCount() < lines, qPrintable(QString::number(pane->blockCount())));
    QCOMPARE(next.connections(), 0);
    held.release();

    QVERIFY(next.waitForClient());
    QTRY_COMPARE(rig->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(pane->blockCount(), lines);
    QCOMPARE(pane->lastBlock().text(), QStringLiteral("LAST"));
    switch (plays) {
    case Plays::Nothing:
        QTest::qWait(FewTicksMs);
        QVERIFY2(next.received.isEmpty(), next.lines().join(' ').left(60).constData());
        QVERIFY(!rig->timer()->isActive());
        break;
    case Plays::OldLogGoesOn:
        QTRY_VERIFY(next.lines().size() >= 2);
        QCOMPARE(next.lines().mid(0, 2), numbered("A", sentToOld + 1, sentToOld + 2));
        break;
    case Plays::NewLogFromItsStart:
        QTRY_VERIFY(next.lines().size() >= 2);
        QCOMPARE(next.lines().mid(0, 2), numbered("B", 1, 2));
        break;
    }
    // Nothing went to the old server after the backlog had arrived.
    QCOMPARE(int(old.lines().size()), sentToOld);
}

QTEST_MAIN(TestFlood)
#include "tst_flood.moc"
