// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The command line, its history and the unregister gesture, driven with
// real key and mouse events against a loopback command-port server.

#include <QtTest>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>

#include <memory>

#include "testsupport.h"

namespace {

// A shown, active window connected to a loopback command port, with the
// command line focused.
struct Console
{
    MessageBoxCatcher catcher;
    FMRemote window;
    LoopbackServer server{LoopbackServer::CommandPort};
    QLineEdit *run = FMRemoteProbe::ui(window).run;
    QListWidget *history = FMRemoteProbe::ui(window).history;
    QListWidget *registered = FMRemoteProbe::ui(window).registered;

    QStringList historyTexts() const
    {
        QStringList texts;
        for (int row = 0; row < history->count(); ++row)
            texts.append(history->item(row)->text());
        return texts;
    }
};

void start(Console &c)
{
    c.window.show();
    // The refused default connection reports itself first.
    QTRY_VERIFY(!c.catcher.boxes.isEmpty()
                || FMRemoteProbe::socket(c.window)->state() == QAbstractSocket::ConnectedState);
    c.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&c.window));
    connectThroughDialog(c.window, QStringLiteral("127.0.0.1"), c.server.port());
    QVERIFY(c.server.waitForClient());
    QTRY_VERIFY(c.run->isEnabled());
    // The connection took the focus to the command line; the closed dialog
    // hands activation back to the window.
    c.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&c.window));
    QTRY_VERIFY(c.run->hasFocus());
}

// Types text into the command line and presses Enter.
void enter(Console &c, const QString &text)
{
    QTest::keyClicks(c.run, text);
    QTest::keyClick(c.run, Qt::Key_Return);
}

// Replaces the text of the command line by typing.
void retype(Console &c, const QString &text)
{
    c.run->clear();
    QTest::keyClicks(c.run, text);
}

// Everything the server has received ends with `expected`, and nothing
// else: a marker line sent last shows that nothing was still on its way.
void expectSent(Console &c, const QStringList &expected)
{
    FMRemoteProbe::sendLine(c.window, QStringLiteral("END"));
    QList<QByteArray> lines;
    for (const QString &line : expected)
        lines.append(line.toUtf8());
    lines.append("END");
    QTRY_COMPARE(c.server.lines(), lines);
}

} // namespace

class TestConsole : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void runCommand_data();
    void runCommand();
    void enterOnEmptyLineDoesNothing();
    void newestEntryScrolledIntoView();
    void recall_data();
    void recall();
    void modifiersRecallNothing_data();
    void modifiersRecallNothing();
    void focusElsewhere();
    void editedNewestEntry();
    void historyEntryCopies_data();
    void historyEntryCopies();
    void unregisterKeepsEntryUntilConfirmed();
    void unregisterByKey_data();
    void unregisterByKey();
    void nullItems();

private:
    // Every test function starts with a console of its own, connected.
    std::unique_ptr<Console> console;
};

void TestConsole::init()
{
    // QtTest runs no cleanup() after an init() that failed.
    console.reset();
    console = std::make_unique<Console>();
    start(*console);
}

void TestConsole::cleanup()
{
    console.reset();
}

// Steps: "<Up>" and "<Down>" press that key in the command line, "<Return>"
// presses Enter alone, any other text is typed and sent with Enter.
void TestConsole::runCommand_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("history");
    QTest::addColumn<QStringList>("sent");

    QTest::newRow("blanks alone") << QStringList{"   "} << QStringList{"   "} << QStringList{"   "};
    QTest::newRow("sent as typed") << QStringList{"  RT Hallo  "} << QStringList{"  RT Hallo  "}
                                   << QStringList{"  RT Hallo  "};
    QTest::newRow("same command typed twice")
        << QStringList{"x", "x"} << QStringList{"x"} << QStringList{"x", "x"};
    QTest::newRow("newest entry recalled and sent")
        << QStringList{"x", "<Up>", "<Return>"} << QStringList{"x"} << QStringList{"x", "x"};
    QTest::newRow("older entry again")
        << QStringList{"a", "b", "a"} << QStringList{"a", "b", "a"} << QStringList{"a", "b", "a"};
    QTest::newRow("older entry recalled and sent")
        << QStringList{"a", "b", "<Up>", "<Up>", "<Return>"} << QStringList{"a", "b", "a"}
        << QStringList{"a", "b", "a"};
    QTest::newRow("case differs") << QStringList{"abc", "ABC"} << QStringList{"abc", "ABC"}
                                  << QStringList{"abc", "ABC"};
}

void TestConsole::runCommand()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, history);
    QFETCH(QStringList, sent);

    Console &c = *console;

    for (const QString &step : steps) {
        if (step == "<Up>" || step == "<Down>") {
            QTest::keyClick(c.run, step == "<Up>" ? Qt::Key_Up : Qt::Key_Down);
            QVERIFY(c.history->currentRow() >= 0);
            continue;
        }
        if (step == "<Return>")
            QTest::keyClick(c.run, Qt::Key_Return);
        else
            enter(c, step);
        // After every send: empty line, no current entry.
        QCOMPARE(c.run->text(), QString());
        QCOMPARE(c.history->currentRow(), -1);
    }

    QCOMPARE(c.historyTexts(), history);
    for (int row = 0; row < c.history->count(); ++row)
        QVERIFY(c.history->item(row)->flags() & Qt::ItemIsEditable);
    expectSent(c, sent);
}

void TestConsole::enterOnEmptyLineDoesNothing()
{
    Console &c = *console;
    enter(c, "a");
    enter(c, "b");
    QTest::keyClick(c.run, Qt::Key_Up);
    QCOMPARE(c.history->currentRow(), 1);

    c.run->clear();
    QTest::keyClick(c.run, Qt::Key_Return);
    QCOMPARE(c.history->currentRow(), 1);
    QCOMPARE(c.historyTexts(), QStringList({"a", "b"}));
    expectSent(c, {"a", "b"});
}

void TestConsole::newestEntryScrolledIntoView()
{
    Console &c = *console;
    for (int i = 0; i < 40; ++i)
        enter(c, QString::number(i));
    const QRect viewport = c.history->viewport()->rect();

    // A new entry, and the newest one sent again.
    for (const QString &command : {QStringLiteral("new"), QStringLiteral("new")}) {
        c.history->scrollToTop();
        QVERIFY(!viewport.intersects(c.history->visualItemRect(c.history->item(39))));
        enter(c, command);
        QCOMPARE(c.history->count(), 41);
        QVERIFY(viewport.contains(c.history->visualItemRect(c.history->item(40))));
    }
}

// Steps: "<Up>" and "<Down>" press that key in the command line; any other
// text replaces the command line's text, typed.
void TestConsole::recall_data()
{
    QTest::addColumn<QStringList>("history");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");

    const QStringList abc{"a", "b", "c"};
    QTest::newRow("Up recalls the newest") << abc << QStringList{"<Up>"} << 2 << "c";
    QTest::newRow("Up walks towards the oldest") << abc << QStringList{"<Up>", "<Up>"} << 1 << "b";
    QTest::newRow("Up reaches the oldest")
        << abc << QStringList{"<Up>", "<Up>", "<Up>"} << 0 << "a";
    QTest::newRow("Up on the oldest changes nothing")
        << abc << QStringList{"<Up>", "<Up>", "<Up>", "draft", "<Up>"} << 0 << "draft";
    QTest::newRow("Down recalls the oldest") << abc << QStringList{"<Down>"} << 0 << "a";
    QTest::newRow("Down walks towards the newest")
        << abc << QStringList{"<Down>", "<Down>", "<Down>"} << 2 << "c";
    QTest::newRow("Down on the newest changes nothing")
        << abc << QStringList{"<Down>", "<Down>", "<Down>", "draft", "<Down>"} << 2 << "draft";
    QTest::newRow("Up then Down") << abc << QStringList{"<Up>", "<Up>", "<Down>"} << 2 << "c";
    QTest::newRow("one entry, Up")
        << QStringList{"a"} << QStringList{"<Up>", "draft", "<Up>"} << 0 << "draft";
    QTest::newRow("one entry, Down")
        << QStringList{"a"} << QStringList{"<Down>", "draft", "<Down>"} << 0 << "draft";
    QTest::newRow("empty history, Up")
        << QStringList{} << QStringList{"draft", "<Up>"} << -1 << "draft";
    QTest::newRow("empty history, Down")
        << QStringList{} << QStringList{"draft", "<Down>"} << -1 << "draft";
}

void TestConsole::recall()
{
    QFETCH(QStringList, history);
    QFETCH(QStringList, steps);
    QFETCH(int, row);
    QFETCH(QString, text);

    Console &c = *console;
    for (const QString &command : history)
        enter(c, command);

    for (const QString &step : steps) {
        if (step == "<Up>")
            QTest::keyClick(c.run, Qt::Key_Up);
        else if (step == "<Down>")
            QTest::keyClick(c.run, Qt::Key_Down);
        else
            retype(c, step);
    }
    QCOMPARE(c.history->currentRow(), row);
    QCOMPARE(c.run->text(), text);
    QVERIFY(c.run->hasFocus());
    expectSent(c, history); // recalling sends nothing
}

// The keys go straight to the window, the way the command line hands on
// keys it leaves unhandled. No key is passed on to the base handler, which
// would mark it ignored.
void TestConsole::modifiersRecallNothing_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("recalls");

    QTest::newRow("Up") << int(Qt::Key_Up) << int(Qt::NoModifier) << true;
    QTest::newRow("Down") << int(Qt::Key_Down) << int(Qt::NoModifier) << true;
    QTest::newRow("Shift+Up") << int(Qt::Key_Up) << int(Qt::ShiftModifier) << false;
    QTest::newRow("Ctrl+Up") << int(Qt::Key_Up) << int(Qt::ControlModifier) << false;
    QTest::newRow("Alt+Down") << int(Qt::Key_Down) << int(Qt::AltModifier) << false;
    QTest::newRow("Meta+Down") << int(Qt::Key_Down) << int(Qt::MetaModifier) << false;
    QTest::newRow("keypad Up") << int(Qt::Key_Up) << int(Qt::KeypadModifier) << false;
    QTest::newRow("keypad Down") << int(Qt::Key_Down) << int(Qt::KeypadModifier) << false;
    QTest::newRow("another key") << int(Qt::Key_PageUp) << int(Qt::NoModifier) << false;
}

void TestConsole::modifiersRecallNothing()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, recalls);

    Console &c = *console;
    enter(c, "a");
    enter(c, "b");
    retype(c, "draft");

    QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
    QApplication::sendEvent(&c.window, &press);
    QVERIFY(press.isAccepted());

    if (recalls) {
        QVERIFY(c.history->currentRow() >= 0);
        QCOMPARE(c.run->text(), c.history->currentItem()->text());
    } else {
        QCOMPARE(c.history->currentRow(), -1);
        QCOMPARE(c.run->text(), QStringLiteral("draft"));
    }
}

void TestConsole::focusElsewhere()
{
    Console &c = *console;
    for (const char *command : {"a", "b", "c", "d"})
        enter(c, command);
    retype(c, "draft");

    // The list takes the focus and walks with its own keys; nothing is
    // copied, and the window's handler leaves Up and Down alone.
    QTest::mouseClick(c.history->viewport(), Qt::LeftButton, Qt::NoModifier,
                      c.history->visualItemRect(c.history->item(0)).center());
    QTRY_VERIFY(c.history->hasFocus());
    QCOMPARE(c.history->currentRow(), 0);
    QTest::keyClick(c.history, Qt::Key_Down);
    QTest::keyClick(c.history, Qt::Key_Down);
    QCOMPARE(c.history->currentRow(), 2);
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(&c.window, &up);
    QCOMPARE(c.history->currentRow(), 2);
    QCOMPARE(c.run->text(), QStringLiteral("draft"));

    // Back in the command line, recall goes on from the list's row.
    c.run->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(c.run->hasFocus());
    QTest::keyClick(c.run, Qt::Key_Up);
    QCOMPARE(c.history->currentRow(), 1);
    QCOMPARE(c.run->text(), QStringLiteral("b"));
    expectSent(c, {"a", "b", "c", "d"});
}

void TestConsole::editedNewestEntry()
{
    Console &c = *console;
    enter(c, "a");
    enter(c, "b");

    // Edit the newest entry in place with the list's own editor (F2).
    c.history->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(c.history->hasFocus());
    c.history->setCurrentRow(1);
    QTest::keyClick(c.history, Qt::Key_F2);
    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    QVERIFY(editor);
    QVERIFY(editor != c.run);
    editor->selectAll();
    QTest::keyClicks(editor, "b2");
    QTest::keyClick(editor, Qt::Key_Return); // commits from the event loop
    QTRY_COMPARE(c.historyTexts(), QStringList({"a", "b2"}));

    // Recall copies the edited text.
    c.run->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(c.run->hasFocus());
    QTest::keyClick(c.run, Qt::Key_Up);
    QTest::keyClick(c.run, Qt::Key_Down);
    QCOMPARE(c.history->currentRow(), 1);
    QCOMPARE(c.run->text(), QStringLiteral("b2"));

    // The duplicate test compares with the edited text, not the original.
    QTest::keyClick(c.run, Qt::Key_Return);
    QCOMPARE(c.historyTexts(), QStringList({"a", "b2"}));
    enter(c, "b");
    QCOMPARE(c.historyTexts(), QStringList({"a", "b2", "b"}));
    expectSent(c, {"a", "b", "b2", "b"});
}

void TestConsole::historyEntryCopies_data()
{
    QTest::addColumn<bool>("doubleClick");
    QTest::newRow("double click") << true;
    QTest::newRow("Enter on the focused list") << false;
}

void TestConsole::historyEntryCopies()
{
    QFETCH(bool, doubleClick);

    Console &c = *console;
    for (const char *command : {"a", "b", "c"})
        enter(c, command);
    retype(c, "draft");

    QListWidgetItem *entry = c.history->item(1);
    if (doubleClick) {
        doubleClickItem(c.history, entry);
    } else {
        c.history->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(c.history->hasFocus());
        c.history->setCurrentRow(1);
        QTest::keyClick(c.history, Qt::Key_Return);
    }
    QCOMPARE(c.run->text(), QStringLiteral("b"));
    QCOMPARE(c.history->currentRow(), 1);
    QCOMPARE(c.historyTexts(), QStringList({"a", "b", "c"}));
    expectSent(c, {"a", "b", "c"}); // copied, not sent
}

void TestConsole::unregisterKeepsEntryUntilConfirmed()
{
    Console &c = *console;
    c.server.write("REG ok: RDS\r\nREG ok: PS\r\n");
    QTRY_COMPARE(c.registered->count(), 2);

    doubleClickItem(c.registered, c.registered->item(1));
    expectSent(c, {"UNR PS"});
    QCOMPARE(c.registered->count(), 2);
    QCOMPARE(c.registered->item(1)->text(), QStringLiteral("PS"));

    c.server.write("UNR ok: PS\r\n");
    QTRY_COMPARE(c.registered->count(), 1);
    QCOMPARE(c.registered->item(0)->text(), QStringLiteral("RDS"));
}

// The keyboard's equivalent of the double click: the current entry, once,
// and nothing else; other keys and the keys with a modifier send nothing.
void TestConsole::unregisterByKey_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QStringList>("sent");

    const QStringList unr{"UNR PS"};
    QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << unr;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier)
                                  << unr;
    QTest::newRow("Delete") << int(Qt::Key_Delete) << Qt::KeyboardModifiers() << unr;
    QTest::newRow("keypad Delete")
        << int(Qt::Key_Delete) << Qt::KeyboardModifiers(Qt::KeypadModifier) << unr;
    QTest::newRow("Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers() << QStringList();
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << Qt::KeyboardModifiers()
                               << QStringList();
    QTest::newRow("Shift+Delete") << int(Qt::Key_Delete) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                  << QStringList();
    QTest::newRow("Ctrl+Return") << int(Qt::Key_Return)
                                 << Qt::KeyboardModifiers(Qt::ControlModifier) << QStringList();
}

void TestConsole::unregisterByKey()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QStringList, sent);

    Console &c = *console;
    c.server.write("REG ok: RDS\r\nREG ok: PS\r\nREG ok: PI\r\n");
    QTRY_COMPARE(c.registered->count(), 3);
    c.registered->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(c.registered->hasFocus());
    c.registered->setCurrentRow(1);

    QTest::keyClick(c.registered, Qt::Key(key), modifiers);
    expectSent(c, sent);
    // Like the double click: the entry waits for the server's confirmation,
    // and the current row, the focus and the command line stay as they were.
    QCOMPARE(c.registered->count(), 3);
    QCOMPARE(c.registered->currentRow(), 1);
    QVERIFY(c.registered->hasFocus());
    QVERIFY(c.run->text().isEmpty());
    QVERIFY(c.historyTexts().isEmpty());
}

void TestConsole::nullItems()
{
    Console &c = *console;
    retype(c, "draft");
    FMRemoteProbe::runHistory(c.window, nullptr);
    FMRemoteProbe::unregister(c.window, nullptr);
    QCOMPARE(c.run->text(), QStringLiteral("draft"));
    expectSent(c, {});
}

QTEST_MAIN(TestConsole)
#include "tst_console.moc"
