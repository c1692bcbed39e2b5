// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// What a screen reader is told about new lines of the events pane, counted
// at Qt's accessibility update handler: the reply to a command, a few
// lines as they are, a flood as a bounded number of summaries.
//
// Qt passes events on only while an assistive technology listens, so this
// runs with accessibility switched on: tests/a11ybus.sh starts a D-Bus
// session with the accessibility bus and an X display for it.

#include <QtTest>

#include <QAccessible>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>

#include "announcer.h"
#include "testsupport.h"

namespace {

QStringList recorded;
// With POLYBAND_ATSPI_LOG naming a file, the events go on to the
// accessibility bus instead, where tests/atspi-listener.py writes what it
// hears into that file (tests/atspi.sh): the same checks, on what arrives.
const QString busLog = qEnvironmentVariable("POLYBAND_ATSPI_LOG");
qsizetype heardBefore = 0;

QStringList everythingHeard()
{
    if (busLog.isEmpty())
        return recorded;
    QFile file(busLog);
    QStringList texts;
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        for (const QByteArray &line : file.readAll().split('\n')) {
            const qsizetype tab = line.indexOf('\t');
            if (tab > 0)
                texts.append(QString::fromUtf8(line.mid(tab + 1)));
        }
    }
    return texts;
}

// What was heard since the last forget().
QStringList heard()
{
    return everythingHeard().mid(heardBefore);
}

void forget()
{
    heardBefore = everythingHeard().size();
}

void recordAnnouncement(QAccessibleEvent *event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    if (event->type() == QAccessible::Announcement)
        recorded.append(static_cast<QAccessibleAnnouncementEvent *>(event)->message());
#else
    QAccessibleInterface *iface = event->accessibleInterface();
    if (event->type() == QAccessible::ObjectShow && iface
        && iface->role() == QAccessible::Notification)
        recorded.append(iface->text(QAccessible::Name));
#endif
}

QByteArray lines(int count, const char *prefix)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += prefix + QByteArray::number(i) + "\r\n";
    return bytes;
}

} // namespace

class TestAnnouncements : public RigTest
{
    Q_OBJECT

public:
    TestAnnouncements() : RigTest(Rig::Shown, LoopbackServer::CommandPort) {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    void replyToCommand_data();
    void replyToCommand();
    void floodIsSummarised();

private:
    LinesAnnouncer *announcer();
    void command(const QString &text);
    // Waits until the pane ends with lastLine and the announcer has spoken.
    void waitUntilSpoken(const QString &lastLine);
};

void TestAnnouncements::initTestCase()
{
    // The bridge to the accessibility bus switches itself on once it is
    // connected; until then Qt drops every event.
    QTRY_VERIFY(QAccessible::isActive());
    if (busLog.isEmpty())
        QAccessible::installUpdateHandler(recordAnnouncement);
}

void TestAnnouncements::cleanupTestCase()
{
    if (busLog.isEmpty())
        QAccessible::installUpdateHandler(nullptr);
}

LinesAnnouncer *TestAnnouncements::announcer()
{
    for (QObject *child : rig->ui().events->children())
        if (auto *a = dynamic_cast<LinesAnnouncer *>(child))
            return a;
    return nullptr;
}

void TestAnnouncements::command(const QString &text)
{
    QLineEdit *run = rig->ui().run;
    QTRY_VERIFY(run->isEnabled());
    QTest::keyClicks(run, text);
    QTest::keyClick(run, Qt::Key_Return);
    QTRY_VERIFY(server->lines().contains(text.toUtf8()));
}

void TestAnnouncements::waitUntilSpoken(const QString &lastLine)
{
    QPlainTextEdit *pane = rig->ui().events;
    QTRY_COMPARE_WITH_TIMEOUT(pane->document()->lastBlock().text(), lastLine, 120000);
    LinesAnnouncer *a = announcer();
    QVERIFY(a);
    QTRY_VERIFY_WITH_TIMEOUT(!a->pending(), 120000);
}

// The reply to the command just sent is spoken once, whole when it is
// short, as its first line and a count when it is long.
void TestAnnouncements::replyToCommand_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("spoken");
    QTest::addColumn<QString>("lastLine");

    QTest::newRow("one line") << QByteArray("REG ok: PS\r\n") << "REG ok: PS"
                              << "REG ok: PS";
    QTest::newRow("three lines") << QByteArray("A 1\r\nB 2\r\nC 3\r\n") << "A 1. B 2. C 3"
                                 << "C 3";
    QTest::newRow("long reply") << lines(50, "LINE ") << "LINE 0. Und 49 weitere Zeilen"
                                << "LINE 49";
    // The line's own text is not taken for a place holder.
    QTest::newRow("long reply with %2")
        << QByteArray("RT 50%2 %1\r\n" + lines(4, "MORE ")) << "RT 50%2 %1. Und 4 weitere Zeilen"
        << "MORE 3";
}

void TestAnnouncements::replyToCommand()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, spoken);
    QFETCH(QString, lastLine);

    // Lines before the command are the server's own; the command's reply
    // is what the operator waits for.
    forget();
    server->write("EVT CLOCK 1\r\n");
    waitUntilSpoken(QStringLiteral("EVT CLOCK 1"));
    QTRY_COMPARE(heard(), QStringList{QStringLiteral("EVT CLOCK 1")});
    forget();

    command(QStringLiteral("REG PS"));
    server->write(reply);
    waitUntilSpoken(lastLine);
    QTRY_COMPARE(heard(), QStringList{spoken});
}

// 100,000 lines are a few summaries, the last naming the last line; a
// command's reply after the flood is spoken as usual.
void TestAnnouncements::floodIsSummarised()
{
    forget();
    const int count = 100000;
    QElapsedTimer took;
    took.start();
    server->write(lines(count, "EVT CLOCK "));
    waitUntilSpoken(QStringLiteral("EVT CLOCK %1").arg(count - 1));
    QCOMPARE(rig->ui().events->document()->blockCount(), count);
    const QString last = QStringLiteral("zuletzt: EVT CLOCK %1").arg(count - 1);
    QTRY_VERIFY(!heard().isEmpty() && heard().last().endsWith(last));
    const qint64 ms = took.elapsed();
    const QStringList flood = heard();
    qInfo("heard during the flood of %lld ms: %s", ms,
          qPrintable(flood.join(QLatin1String(" | "))));
    // Summaries come at least the first pause apart (a coarse timer may fire
    // 5 % early), so however long the machine takes over the flood, it
    // brings no more than one summary, and one more for each such pause it
    // lasted: here the flood takes well under one.
    const qint64 most = 1 + ms * 100 / (qint64(LinesAnnouncer::FirstPauseMs) * 95);
    QVERIFY2(flood.size() <= most, qPrintable(flood.join(QLatin1Char('|'))));

    forget();
    command(QStringLiteral("REG RT"));
    server->write("REG ok: RT\r\n");
    waitUntilSpoken(QStringLiteral("REG ok: RT"));
    QTRY_COMPARE(heard(), QStringList{QStringLiteral("REG ok: RT")});
}

QTEST_MAIN(TestAnnouncements)
#include "tst_announcements.moc"
