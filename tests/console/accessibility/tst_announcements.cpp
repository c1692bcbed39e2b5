// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// What a screen reader is told about new lines of the events pane: the
// reply to a command, a few lines as they are, a flood as a bounded number
// of summaries; and what the pane itself sends while lines arrive, a few
// events a batch, however fast they come.
//
// Qt passes events on only while an assistive technology listens, so this
// runs with accessibility switched on: tests/a11ybus.sh starts a D-Bus
// session with the accessibility bus and an X display for it. The events
// are counted at Qt's accessibility update handler, or, with
// POLYBAND_ATSPI_LOG naming a file, on the bus itself, where
// tests/atspi-listener.py writes down what it hears (tests/atspi.sh).

#include <QtTest>

#include <QAccessible>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

#include "accessibleappends.h"
#include "announcer.h"
#include "testsupport.h"

namespace {

// One thing heard: when (seconds on the monotonic clock), what kind of
// event (the listener's names: announcement, notification, insert, caret,
// value, ...) and its text.
struct Heard
{
    double seconds = 0;
    QString kind;
    QString text;
};

QList<Heard> recorded;
const QString busLog = qEnvironmentVariable("POLYBAND_ATSPI_LOG");
qsizetype heardBefore = 0;
// The pane and its scroll bar, whose events the in-process handler notes.
QPointer<QPlainTextEdit> recordedPane;

double now()
{
    QElapsedTimer clock;
    clock.start();
    return double(clock.msecsSinceReference()) / 1000.0;
}

QList<Heard> everythingHeard()
{
    if (busLog.isEmpty())
        return recorded;
    QFile file(busLog);
    QList<Heard> all;
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> columns = line.split('\t');
            if (columns.size() < 3)
                continue;
            all.append(
                {columns.at(0).toDouble(), QString::fromUtf8(columns.at(1)),
                 QString::fromUtf8(line.mid(columns.at(0).size() + columns.at(1).size() + 2))});
        }
    }
    return all;
}

// What was heard since the last forget().
QList<Heard> heardSince()
{
    return everythingHeard().mid(heardBefore);
}

// The texts spoken since the last forget(): announcements and
// notifications.
QStringList heard()
{
    QStringList texts;
    for (const Heard &h : heardSince())
        if (h.kind == u"announcement" || h.kind == u"notification")
            texts.append(h.text);
    return texts;
}

void forget()
{
    heardBefore = everythingHeard().size();
}

// The accessibility bus's names of the roles the tests look for.
QString roleName(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::List:
        return QStringLiteral("list");
    case QAccessible::ListItem:
        return QStringLiteral("list item");
    case QAccessible::Link:
        return QStringLiteral("link");
    case QAccessible::StaticText:
        return QStringLiteral("label");
    case QAccessible::Button:
        return QStringLiteral("button");
    default:
        return QStringLiteral("role %1").arg(int(role));
    }
}

// What got the focus last, as "<role> <name>".
QString lastFocus(const QList<Heard> &all)
{
    for (auto it = all.crbegin(); it != all.crend(); ++it)
        if (it->kind == u"focus")
            return it->text;
    return QString();
}

void recordEvent(QAccessibleEvent *event)
{
    const double at = now();
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    if (event->type() == QAccessible::Announcement) {
        recorded.append({at, QStringLiteral("announcement"),
                         static_cast<QAccessibleAnnouncementEvent *>(event)->message()});
        return;
    }
#endif
    QAccessibleInterface *iface = event->accessibleInterface();
    if (event->type() == QAccessible::ObjectShow && iface
        && iface->role() == QAccessible::Notification) {
        recorded.append({at, QStringLiteral("notification"), iface->text(QAccessible::Name)});
        return;
    }
    if (event->type() == QAccessible::NameChanged && iface) {
        recorded.append({at, QStringLiteral("name"), iface->text(QAccessible::Name)});
        return;
    }
    if (event->type() == QAccessible::Focus && iface) {
        recorded.append(
            {at, QStringLiteral("focus"),
             roleName(iface->role()) + QLatin1Char(' ')
                 + iface->text(QAccessible::Name).replace(QLatin1Char('\n'), QLatin1Char(' '))});
        return;
    }
    QObject *object = event->object();
    if (!recordedPane || !object)
        return;
    if (object == recordedPane) {
        switch (event->type()) {
        case QAccessible::TextInserted: {
            QString text = static_cast<QAccessibleTextInsertEvent *>(event)->textInserted();
            const qsizetype size = text.size();
            text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
            recorded.append({at, QStringLiteral("insert"),
                             QStringLiteral("%1\t%2").arg(size).arg(text.section(u'\n', -1))});
            break;
        }
        case QAccessible::TextRemoved:
        case QAccessible::TextUpdated:
            recorded.append({at, QStringLiteral("delete"), QString()});
            break;
        case QAccessible::TextCaretMoved:
            recorded.append(
                {at, QStringLiteral("caret"),
                 QString::number(
                     static_cast<QAccessibleTextCursorEvent *>(event)->cursorPosition())});
            break;
        case QAccessible::TextSelectionChanged:
            recorded.append({at, QStringLiteral("selection"), QString()});
            break;
        default:
            break;
        }
    } else if (object == recordedPane->verticalScrollBar()
               && event->type() == QAccessible::ValueChanged) {
        recorded.append({at, QStringLiteral("value"), QString()});
    }
}

QByteArray lines(int count, const char *prefix, int first = 0)
{
    QByteArray bytes;
    for (int i = first; i < first + count; ++i)
        bytes += prefix + QByteArray::number(i) + "\r\n";
    return bytes;
}

// The pane's own events among those heard: how many, and how many
// characters their inserted text carried.
struct PaneEvents
{
    int events = 0;
    qint64 characters = 0;
    qint64 longest = 0;
    // The last line of the text the last insert event carried.
    QString lastLine;
};

PaneEvents paneEvents(const QList<Heard> &all)
{
    PaneEvents counted;
    for (const Heard &h : all) {
        if (h.kind == u"insert" || h.kind == u"delete" || h.kind == u"caret"
            || h.kind == u"selection" || h.kind == u"value") {
            ++counted.events;
            if (h.kind == u"insert") {
                const qint64 size = h.text.section(u'\t', 0, 0).toLongLong();
                counted.characters += size;
                counted.longest = qMax(counted.longest, size);
                counted.lastLine = h.text.section(u'\t', 1);
            }
        }
    }
    return counted;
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
    void replyInFlood_data();
    void replyInFlood();
    void paneEventsPerBatch_data();
    void paneEventsPerBatch();
    void registeredListNamesItsEntry();
    void aboutLinkIsALink();

private:
    LinesAnnouncer *announcer();
    void command(const QString &text);
    // Waits until the pane ends with lastLine and the announcer has spoken.
    void waitUntilSpoken(const QString &lastLine);
    // Waits until everything the console has sent so far has been heard.
    void waitUntilHeard();
    int markers = 0;
};

void TestAnnouncements::initTestCase()
{
    // The bridge to the accessibility bus switches itself on once it is
    // connected; until then Qt drops every event.
    QTRY_VERIFY(QAccessible::isActive());
    if (busLog.isEmpty())
        QAccessible::installUpdateHandler(recordEvent);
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

// A name change of the window's own: once it is heard, so is everything
// sent before it.
void TestAnnouncements::waitUntilHeard()
{
    // What the console is about to send at the next pass of the event loop
    // goes first.
    QCoreApplication::processEvents();
    const QString marker = QStringLiteral("marker %1").arg(++markers);
    rig->window.setAccessibleName(marker);
    auto markerHeard = [&]() {
        const QList<Heard> all = everythingHeard();
        return std::any_of(all.cbegin(), all.cend(),
                           [&](const Heard &h) { return h.kind == u"name" && h.text == marker; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(markerHeard(), 120000);
}

// The reply to the command just sent is spoken once, whole when it is
// short, as its first line and a count when it is long; it is told apart
// from other lines by its first word, the command's own or ERR.
void TestAnnouncements::replyToCommand_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("spoken");
    QTest::addColumn<QString>("lastLine");

    QTest::newRow("one line") << "REG PS" << QByteArray("REG ok: PS\r\n")
                              << QStringList{"REG ok: PS"} << "REG ok: PS";
    QTest::newRow("an error") << "FOO" << QByteArray("ERR unknown command FOO\r\n")
                              << QStringList{"ERR unknown command FOO"}
                              << "ERR unknown command FOO";
    QTest::newRow("three lines") << "HELP"
                                 << QByteArray(
                                        "HELP REG <event>\r\nHELP UNR <event>\r\nHELP STATUS\r\n")
                                 << QStringList{"HELP REG <event>. HELP UNR <event>. HELP STATUS"}
                                 << "HELP STATUS";
    QTest::newRow("long reply") << "HELP" << lines(50, "HELP ")
                                << QStringList{"HELP 0. Und 49 weitere Zeilen"} << "HELP 49";
    // The line's own text is not taken for a place holder.
    QTest::newRow("long reply with %2")
        << "STATUS" << QByteArray("STATUS RT 50%2 %1\r\n" + lines(4, "STATUS "))
        << QStringList{"STATUS RT 50%2 %1. Und 4 weitere Zeilen"} << "STATUS 3";
    // Other lines in between are spoken after the reply.
    QTest::newRow("among other lines")
        << "STATUS" << QByteArray("EVT PI 1\r\nSTATUS queue 0/64\r\nEVT PI 2\r\nSTATUS PI D3C2\r\n")
        << QStringList{"STATUS queue 0/64. STATUS PI D3C2", "EVT PI 1. EVT PI 2"}
        << "STATUS PI D3C2";
    // Lines that do not start with the command's word are no reply: they
    // are gathered as any others.
    QTest::newRow("no reply") << "REG PS" << QByteArray("A 1\r\nB 2\r\nC 3\r\n")
                              << QStringList{"A 1. B 2. C 3"} << "C 3";
}

void TestAnnouncements::replyToCommand()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, spoken);
    QFETCH(QString, lastLine);

    // Lines before the command are the server's own; the command's reply
    // is what the operator waits for.
    forget();
    server->write("EVT CLOCK 1\r\n");
    waitUntilSpoken(QStringLiteral("EVT CLOCK 1"));
    QTRY_COMPARE(heard(), QStringList{QStringLiteral("EVT CLOCK 1")});
    forget();

    command(typed);
    server->write(reply);
    waitUntilSpoken(lastLine);
    QTRY_COMPARE(heard(), spoken);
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

// A reply typed during a flood, or just after one, is spoken as soon as it
// comes, not after the flood's summaries; the summaries count every other
// line, and the last of them names the flood's last line. How soon is
// printed; the bound checked is generous, for loaded machines: what it
// catches is a reply left behind a backlog for minutes, or never spoken.
void TestAnnouncements::replyInFlood_data()
{
    QTest::addColumn<int>("perWrite");
    QTest::addColumn<int>("intervalMs");
    // The command goes once this many flood lines are written; -1: half a
    // second after the flood's last line is shown.
    QTest::addColumn<int>("commandAfter");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("spoken");

    QTest::newRow("STATUS during 10000 lines over about 10 s")
        << 10 << 10 << 3000 << "STATUS"
        << QByteArray("STATUS queue 3/64 received 3000 sent 2990 lost 0 rejected 0 underruns 0 "
                      "peak 12\r\nSTATUS PI D3C2\r\nSTATUS PS POLYBAND\r\nSTATUS RT -\r\n")
        << "STATUS queue 3/64 received 3000 sent 2990 lost 0 rejected 0 underruns 0 peak 12. "
           "Und 3 weitere Zeilen";
    QTest::newRow("UNR PI half a second after 10000 lines at once")
        << 10000 << 0 << -1 << "UNR PI" << QByteArray("UNR ok: PI\r\n") << "UNR ok: PI";
}

void TestAnnouncements::replyInFlood()
{
    QFETCH(int, perWrite);
    QFETCH(int, intervalMs);
    QFETCH(int, commandAfter);
    QFETCH(QString, typed);
    QFETCH(QByteArray, reply);
    QFETCH(QString, spoken);
    const int count = 10000;
    const QString lastLine = QStringLiteral("EVT PI %1").arg(count - 1);
    QPlainTextEdit *pane = rig->ui().events;
    forget();

    QTimer writer;
    int written = 0;
    double floodEnded = 0;
    writer.setInterval(intervalMs);
    connect(&writer, &QTimer::timeout, this, [&]() {
        const int n = qMin(perWrite, count - written);
        server->client()->write(lines(n, "EVT PI ", written));
        written += n;
        if (written >= count) {
            writer.stop();
            floodEnded = now();
        }
    });
    writer.start();
    if (commandAfter >= 0) {
        QTRY_VERIFY_WITH_TIMEOUT(written >= commandAfter, 60000);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(pane->document()->lastBlock().text(), lastLine, 60000);
        // The operator's half second after the flood, not a wait for a state.
        QTest::qWait(500);
    }
    command(typed);
    server->client()->write(reply);
    const double replied = now();
    QTRY_VERIFY_WITH_TIMEOUT(written >= count, 60000);
    const QString replyStart = QString::fromUtf8(reply.left(reply.indexOf('\r')));
    QTRY_VERIFY_WITH_TIMEOUT(pane->toPlainText().contains(replyStart), 60000);
    waitUntilSpoken(commandAfter >= 0 ? lastLine : QStringLiteral("UNR ok: PI"));
    waitUntilHeard();

    double replyHeard = -1;
    double lastSummaryHeard = -1;
    int summarised = 0;
    QString lastSummary;
    QStringList texts;
    for (const Heard &h : heardSince()) {
        if (h.kind != u"announcement" && h.kind != u"notification")
            continue;
        texts.append(h.text);
        if (h.text == spoken) {
            QCOMPARE(replyHeard, -1.0);
            replyHeard = h.seconds;
            continue;
        }
        const qsizetype summary = h.text.indexOf(QLatin1String(" neue Zeilen, zuletzt: "));
        QVERIFY2(summary > 0, qPrintable(h.text));
        summarised += h.text.left(summary).toInt();
        lastSummary = h.text;
        lastSummaryHeard = h.seconds;
    }
    qInfo("heard: %s", qPrintable(texts.join(QLatin1String(" | "))));
    QVERIFY2(replyHeard > 0, qPrintable(texts.join(QLatin1Char('|'))));
    QCOMPARE(summarised, count);
    QVERIFY2(lastSummary.endsWith(QLatin1String("zuletzt: ") + lastLine), qPrintable(lastSummary));
    qInfo("the reply heard %.3f s after the server wrote it; the last summary %.3f s after the "
          "flood's last line was written",
          replyHeard - replied, lastSummaryHeard - floodEnded);
    QVERIFY2(replyHeard - replied < 15, qPrintable(QString::number(replyHeard - replied)));
}

// However the lines come, the pane tells of them a batch at a time: a few
// events, each with a bounded amount of text; the text itself stays whole
// for a reader that asks for it.
void TestAnnouncements::paneEventsPerBatch_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("perWrite");
    QTest::addColumn<int>("intervalMs");

    QTest::newRow("flood of 10000 lines at once") << 10000 << 10000 << 0;
    QTest::newRow("10000 lines over about 10 s") << 10000 << 10 << 10;
    QTest::newRow("trickle of a line every 20 ms") << 150 << 1 << 20;
}

void TestAnnouncements::paneEventsPerBatch()
{
    QFETCH(int, count);
    QFETCH(int, perWrite);
    QFETCH(int, intervalMs);

    QPlainTextEdit *pane = rig->ui().events;
    recordedPane = pane;
    waitUntilHeard();
    forget();

    QTimer writer;
    int written = 0;
    writer.setInterval(intervalMs);
    connect(&writer, &QTimer::timeout, this, [&]() {
        const int n = qMin(perWrite, count - written);
        server->client()->write(lines(n, "EVT PI ", written));
        written += n;
        if (written >= count)
            writer.stop();
    });
    writer.start();
    const QString lastLine = QStringLiteral("EVT PI %1").arg(count - 1);
    waitUntilSpoken(lastLine);
    QTRY_VERIFY_WITH_TIMEOUT(written >= count, 60000);
    waitUntilSpoken(lastLine);
    QCOMPARE(pane->document()->blockCount(), count);
    // The pane's last batch told.
    AccessibleAppends *appends = nullptr;
    for (QObject *child : pane->children())
        if (auto *a = dynamic_cast<AccessibleAppends *>(child))
            appends = a;
    if (!appends)
        QFAIL("the events pane has no AccessibleAppends");
    QTRY_VERIFY(!appends->pending());
    waitUntilHeard();

    const PaneEvents sent = paneEvents(heardSince());
    qInfo("%d lines: %d events of the pane, %lld characters of text, at most %lld in one", count,
          sent.events, sent.characters, sent.longest);
    QVERIFY2(sent.events <= 50, qPrintable(QString::number(sent.events)));
    QVERIFY2(sent.longest <= AccessibleAppends::MaxTextChars,
             qPrintable(QString::number(sent.longest)));
    // The last insertion told of ends with the newest line.
    QCOMPARE(sent.lastLine, lastLine);

    // A reader asking for the text gets all of it.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(pane);
    QVERIFY(iface && iface->textInterface());
    const int length = iface->textInterface()->characterCount();
    QCOMPARE(iface->textInterface()->text(length - lastLine.size(), length), lastLine);
}

// The registered list, given the focus, names its current entry, the one
// Return or Delete acts on; so it does when that entry changes, by a key or
// by an entry going.
void TestAnnouncements::registeredListNamesItsEntry()
{
    QListWidget *list = rig->ui().registered;
    command(QStringLiteral("REG PS"));
    server->write("REG ok: PS\r\nREG ok: RT\r\n");
    QTRY_COMPARE(list->count(), 2);
    waitUntilHeard();
    forget();

    rig->window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&rig->window));
    list->setFocus(Qt::BacktabFocusReason);
    QTRY_VERIFY(list->hasFocus());
    waitUntilHeard();
    QCOMPARE(lastFocus(heardSince()), QStringLiteral("list item PS"));

    // With the accessibility bus listening, Qt lets its registry see a key
    // first and handles it when the registry has answered.
    QTest::keyClick(list, Qt::Key_Down);
    QTRY_COMPARE(list->currentRow(), 1);
    waitUntilHeard();
    QCOMPARE(lastFocus(heardSince()), QStringLiteral("list item RT"));

    server->write("UNR ok: RT\r\n");
    QTRY_COMPARE(list->count(), 1);
    waitUntilHeard();
    QCOMPARE(lastFocus(heardSince()), QStringLiteral("list item PS"));
}

// Tab from the about box's text to its link: a screen reader hears of a
// link, with the link's words; the next Tab goes on to the button.
void TestAnnouncements::aboutLinkIsALink()
{
    QStringList focused;
    bool ran = false;
    onNextModal([&](QWidget *modal) {
        ran = true;
        auto *ok = modal->findChild<QPushButton *>(QStringLiteral("okButton"));
        auto *text = modal->findChild<QLabel *>(QStringLiteral("label"));
        if (!ok || !text) {
            modal->close();
            return;
        }
        modal->activateWindow();
        if (!QTest::qWaitForWindowActive(modal)) {
            modal->close();
            return;
        }
        ok->setFocus(Qt::TabFocusReason);
        // Where each Tab is to leave the keyboard focus: the text, its link
        // (the label selects the link's words), the button.
        const std::function<bool()> arrived[] = {
            [&]() { return text->hasFocus() && !text->hasSelectedText(); },
            [&]() { return text->hasFocus() && text->hasSelectedText(); },
            [&]() { return ok->hasFocus(); },
        };
        for (const auto &there : arrived) {
            waitUntilHeard();
            forget();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (!spinUntil(there, 20000))
                break;
            waitUntilHeard();
            focused.append(lastFocus(heardSince()));
        }
        modal->close();
    });
    FMRemoteProbe::about(rig->window);
    QVERIFY(ran);
    qInfo("focused: %s", qPrintable(focused.join(QLatin1String(" | "))));
    QCOMPARE(focused.size(), 3);
    QVERIFY2(focused.at(0).startsWith(QLatin1String("label Projektseite Polyband")),
             qPrintable(focused.at(0)));
    QCOMPARE(focused.at(1), QStringLiteral("link Projektseite Polyband"));
    QCOMPARE(focused.at(2), QStringLiteral("button Ok"));
}

QTEST_MAIN(TestAnnouncements)
#include "tst_announcements.moc"
