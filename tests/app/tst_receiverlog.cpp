// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The console plays an RDS log as a receiver wrote it (a title, metadata
// and comment lines, timestamps after the groups, blocks it could not
// correct, RDS2 lines) to the real polyband-server, and the same log
// normalised to four bare blocks a line: both give the same programme
// identification, name and radiotext events, and neither an error reply.

#include <QtTest>

#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>

#include "receiverlogfixture.h"
#include "serverprocess.h"
#include "testsupport.h"

namespace {

using ReceiverLogFixture::Groups;
using ReceiverLogFixture::normalisedLog;
using ReceiverLogFixture::receiverLog;

QStringList paneLinesWithPrefix(FMRemote &w, const QString &prefix)
{
    QStringList found;
    for (const QString &line : FMRemoteProbe::eventsText(w).split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix))
            found.append(line);
    }
    return found;
}

// Shows the window, lets its start-up connection attempt run its course,
// then connects it to port through its connection dialog. Returns whether
// the window got there.
bool connectConsole(FMRemote &w, MessageBoxCatcher &catcher, quint16 port)
{
    w.show();
    if (!reached(settleStartup(w, catcher), "the start-up connection attempt settled"))
        return false;
    connectThroughDialog(w, QStringLiteral("127.0.0.1"), port);
    const QTcpSocket *socket = FMRemoteProbe::socket(w);
    return reached(
               spinUntil([socket]() { return socket->state() == QAbstractSocket::ConnectedState; }),
               "the window connected")
           && reached(spinUntil([&w]() { return FMRemoteProbe::ui(w).run->isEnabled(); }),
                      "the command line enabled");
}

} // namespace

class TestReceiverLog : public QObject
{
    Q_OBJECT
private slots:
    void playedThroughTheConsole_data();
    void playedThroughTheConsole();
};

void TestReceiverLog::playedThroughTheConsole_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<int>("ignored"); // title, metadata, comment, RDS2 line
    QTest::addColumn<int>("partial"); // lines with blocks the receiver could not correct

    QTest::newRow("receiver format") << receiverLog() << 4 << 2;
    QTest::newRow("normalised copy") << normalisedLog() << 0 << 0;
}

void TestReceiverLog::playedThroughTheConsole()
{
    QFETCH(QByteArray, log);
    QFETCH(int, ignored);
    QFETCH(int, partial);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = writeFile(dir, QStringLiteral("station.rds"), log);
    QVERIFY(!path.isEmpty());

    ServerProcess server;
    QVERIFY2(server.start({QStringLiteral("--group-rate"), QStringLiteral("50")}),
             server.errorOutput().constData());
    MessageBoxCatcher catcher;
    // One console on the command port registers for the programme events,
    // a second one on the data port plays the log.
    FMRemote commands;
    QVERIFY(connectConsole(commands, catcher, server.commandPort()));
    commands.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&commands));
    QLineEdit *run = FMRemoteProbe::ui(commands).run;
    for (const QString &command :
         {QStringLiteral("REG PI"), QStringLiteral("REG PS"), QStringLiteral("REG RT")}) {
        QTest::keyClicks(run, command);
        QTest::keyClick(run, Qt::Key_Return);
    }
    QTRY_COMPARE(FMRemoteProbe::ui(commands).registered->count(), 3);

    FMRemote console;
    QVERIFY(connectConsole(console, catcher, server.dataPort()));
    chooseLogFile(console, path);
    QVERIFY(FMRemoteProbe::timer(console)->isActive());

    QTRY_VERIFY(!paneLinesWithPrefix(commands, QStringLiteral("EVT RT")).isEmpty());
    FMRemoteProbe::ui(console).actStop->trigger();
    QCOMPARE(paneLinesWithPrefix(commands, QStringLiteral("EVT")),
             (QStringList{QStringLiteral("EVT PI 1A2B"), QStringLiteral("EVT PS RADIO 7"),
                          QStringLiteral("EVT RT Hörfunk-Test")}));
    // The console saw only fill reports: no line was refused.
    const QString pane = FMRemoteProbe::eventsText(console);
    QVERIFY2(!pane.contains(QStringLiteral("ERR")), qPrintable(pane));

    QVERIFY(server.stop());
    const QJsonObject stats = server.stats();
    const QJsonObject programme = stats.value(QStringLiteral("programme")).toObject();
    QCOMPARE(programme.value(QStringLiteral("pi")).toString(), QStringLiteral("1A2B"));
    QCOMPARE(programme.value(QStringLiteral("ps")).toString(), QStringLiteral("RADIO 7 "));
    QCOMPARE(programme.value(QStringLiteral("rt")).toString(), QStringLiteral("Hörfunk-Test"));
    QCOMPARE(stats.value(QStringLiteral("rejected")).toInt(), 0);
    // At least one whole pass arrived, and with each whole pass the lines
    // that are no group (none in the normalised copy).
    const int passes = stats.value(QStringLiteral("received")).toInt() / int(Groups.size());
    QVERIFY(passes >= 1);
    const int ignoredSeen = stats.value(QStringLiteral("ignored")).toInt();
    const int partialSeen = stats.value(QStringLiteral("partial")).toInt();
    QVERIFY2(ignoredSeen >= ignored * passes && (ignored > 0) == (ignoredSeen > 0),
             qPrintable(QString::number(ignoredSeen)));
    QVERIFY2(partialSeen >= partial * passes && (partial > 0) == (partialSeen > 0),
             qPrintable(QString::number(partialSeen)));
    QCOMPARE(server.acceptedGroups().mid(0, Groups.size()), Groups);
}

QTEST_MAIN(TestReceiverLog)
#include "tst_receiverlog.moc"
