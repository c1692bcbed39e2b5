// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The events pane over a long run of lines: it keeps them all, in order,
// follows the newest line only from the bottom, lets old lines be selected
// and copied exactly, and wraps anew after a resize. Every test runs with
// the pane's own layout and with the stock one, which a build without Qt's
// private headers, or a run on another Qt version, falls back to. With its
// own layout, lines off screen keep no text layout, and no resize, new font
// or scroll makes the layout visit every line.

#include <QtTest>

#include <QClipboard>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextLayout>

#include "eventspane.h"
#include "testsupport.h"

class TestEventsPane : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanup();
    void cleanupTestCase();

    void longTrickleKeepsEveryLineInOrder();
    void onlyLinesOnScreenKeepALayout();
    void followsTheBottomOnlyFromTheBottom();
    void oldLinesSelectAndCopy_data();
    void oldLinesSelectAndCopy();
    void copyGivesExactlyTheSelectedLines_data();
    void copyGivesExactlyTheSelectedLines();
    void copyOutlivesTheWindow();
    void copyOfALongRunIsExact_data();
    void copyOfALongRunIsExact();
    void copyIsExactWhateverChangedTheText_data();
    void copyIsExactWhateverChangedTheText();
    void rewrapsAfterResize_data();
    void rewrapsAfterResize();
    void widestLineNeverVisitsEveryLine_data();
    void widestLineNeverVisitsEveryLine();
    void layoutsOfAWalkAreGivenBack();

private:
    // Sends the lines one at a time, each once the one before is shown.
    bool trickle(const QStringList &lines);
    // Sends the lines in one write.
    void sendAtOnce(const QStringList &lines);
    EventsPane *pane() const { return FMRemoteProbe::ui(*window).events; }
    int topBlock() const { return pane()->cursorForPosition(QPoint(0, 0)).blockNumber(); }
    int onScreen() const
    {
        return pane()->viewport()->height() / pane()->fontMetrics().lineSpacing() + 3;
    }
    // Skips a test that is about the pane's own layout where the stock one is in use.
    bool ownLayoutOnly();

    std::unique_ptr<MessageBoxCatcher> boxes;
    std::unique_ptr<FMRemote> window;
    std::unique_ptr<LoopbackServer> server;
};

// The own layout gives back the text layouts of lines off screen in rounds
// of its release clock; it rests once a round finds nothing to give back.
static QTimer *releaseClock(QObject *layout)
{
    return layout->findChild<QTimer *>(QStringLiteral("release"), Qt::FindDirectChildrenOnly);
}

static bool resting(QObject *layout)
{
    return !releaseClock(layout)->isActive();
}

// While one of these lives, the layout gives nothing back: its release
// clock's ticks are swallowed.
class HoldReleases : public QObject
{
public:
    explicit HoldReleases(QObject *layout) : clock(releaseClock(layout))
    {
        clock->installEventFilter(this);
    }
    ~HoldReleases() override { clock->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override { return event->type() == QEvent::Timer; }

private:
    QTimer *clock;
};

static QStringList numbered(int count, int from = 0)
{
    QStringList lines;
    for (int i = from; i < from + count; ++i)
        lines << QStringLiteral("FILL %1").arg(i);
    return lines;
}

void TestEventsPane::initTestCase_data()
{
    QTest::addColumn<bool>("ownLayout");
    QTest::newRow("own layout") << true;
    QTest::newRow("stock layout") << false;
}

void TestEventsPane::init()
{
    QFETCH_GLOBAL(bool, ownLayout);
    if (ownLayout && !EventsPane::ownLayoutAvailable()) {
        QSKIP(EventsPane::ownLayoutQtVersion()
                  ? "the pane's own layout is for another Qt version than the one running"
                  : "built without Qt's private headers: the pane has only the stock layout");
    }
    EventsPane::setOwnLayoutAllowed(ownLayout);
    boxes = std::make_unique<MessageBoxCatcher>();
    window = std::make_unique<FMRemote>();
    QCOMPARE(pane()->ownLayout() != nullptr, ownLayout);
    window->resize(800, 480);
    window->show();
    QVERIFY(settleStartup(*window, *boxes));
    server = std::make_unique<LoopbackServer>(LoopbackServer::DataPort);
    connectThroughDialog(*window, QStringLiteral("127.0.0.1"), server->port());
    QVERIFY(server->waitForClient());
    QTRY_COMPARE(FMRemoteProbe::socket(*window)->state(), QAbstractSocket::ConnectedState);
}

void TestEventsPane::cleanup()
{
    if (window)
        FMRemoteProbe::socket(*window)->abort();
    server.reset();
    window.reset();
    boxes.reset();
    EventsPane::setOwnLayoutAllowed(true);
}

void TestEventsPane::cleanupTestCase()
{
    EventsPane::setOwnLayoutAllowed(true);
}

bool TestEventsPane::ownLayoutOnly()
{
    if (pane()->ownLayout())
        return true;
    QTest::qSkip("the stock layout keeps a text layout for every line it has measured, "
                 "and visits every line on a change of width: nothing to check",
                 __FILE__, __LINE__);
    return false;
}

bool TestEventsPane::trickle(const QStringList &lines)
{
    QTextDocument *document = pane()->document();
    for (const QString &line : lines) {
        server->write(line.toUtf8() + "\r\n");
        if (!spinUntil([&]() { return document->lastBlock().text() == line; }, WaitTimeoutMs, 1))
            return false;
    }
    return true;
}

void TestEventsPane::sendAtOnce(const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += line.toUtf8() + "\r\n";
    server->write(bytes);
}

// Every line stays, once and in order.
void TestEventsPane::longTrickleKeepsEveryLineInOrder()
{
    const QStringList lines = numbered(1500);
    QVERIFY(trickle(lines));
    QCOMPARE(pane()->toPlainText(), lines.join(QLatin1Char('\n')));
    QCOMPARE(pane()->document()->blockCount(), lines.size());
}

// Once the pane has settled after a long trickle, only the blocks on
// screen keep a text layout.
void TestEventsPane::onlyLinesOnScreenKeepALayout()
{
    if (!ownLayoutOnly())
        return;
    QVERIFY(trickle(numbered(1500)));
    QTRY_VERIFY2(
        pane()->blocksWithLayout() <= onScreen(),
        qPrintable(QStringLiteral("%1 blocks hold a layout").arg(pane()->blocksWithLayout())));
    QVERIFY(pane()->blocksWithLayout() > 0);
}

// At the bottom the pane shows each new line; scrolled up, it stays where
// the operator left it, however many lines come.
void TestEventsPane::followsTheBottomOnlyFromTheBottom()
{
    QScrollBar *bar = pane()->verticalScrollBar();
    QVERIFY(trickle(numbered(300)));
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(bar->maximum() > 0);
    QVERIFY(trickle(numbered(50, 300)));
    QCOMPARE(bar->value(), bar->maximum());
    QTRY_VERIFY(
        pane()->cursorForPosition(QPoint(4, pane()->viewport()->height() - 4)).block().text()
        == QStringLiteral("FILL 349"));

    bar->setValue(100);
    const int top = topBlock();
    QVERIFY(trickle(numbered(200, 350)));
    // The layouts of the lines that went by off screen are given back
    // meanwhile; the view stays put through that too.
    if (QObject *layout = pane()->ownLayout())
        QTRY_VERIFY(resting(layout));
    QCOMPARE(bar->value(), 100);
    QCOMPARE(topBlock(), top);
    QVERIFY(bar->maximum() > 100 + 150);

    // Back at the bottom, the pane follows again.
    bar->setValue(bar->maximum());
    QVERIFY(trickle(numbered(20, 550)));
    QCOMPARE(bar->value(), bar->maximum());
}

void TestEventsPane::oldLinesSelectAndCopy_data()
{
    QTest::addColumn<int>("line");
    QTest::newRow("first line") << 0;
    QTest::newRow("a line in the middle") << 700;
    QTest::newRow("the newest line") << 1199;
}

// Lines whose layouts were given back are found, selected by keyboard and
// by mouse, and copied as they arrived.
void TestEventsPane::oldLinesSelectAndCopy()
{
    QFETCH(int, line);
    const QStringList lines = numbered(1200);
    QVERIFY(trickle(lines));
    if (pane()->ownLayout())
        QTRY_VERIFY(pane()->blocksWithLayout() < 100);

    QTextCursor cursor(pane()->document()->findBlockByNumber(line));
    pane()->setTextCursor(cursor);
    pane()->ensureCursorVisible();
    pane()->setFocus();
    QTest::keyClick(pane(), Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(pane()->textCursor().selectedText(), lines.at(line));
    QTest::keyClick(pane(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), lines.at(line));

    // The same line by mouse, over the whole width of the pane; a press
    // inside the keyboard's selection would start a drag instead.
    QTest::keyClick(pane(), Qt::Key_Home);
    QVERIFY(!pane()->textCursor().hasSelection());
    if (QObject *layout = pane()->ownLayout())
        QTRY_VERIFY(resting(layout));
    const QRect at = pane()->cursorRect(QTextCursor(pane()->document()->findBlockByNumber(line)));
    const QPoint from(1, at.center().y());
    const QPoint to(pane()->viewport()->width() - 2, at.center().y());
    QTest::mousePress(pane()->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(pane()->viewport(), to);
    QTest::mouseRelease(pane()->viewport(), Qt::LeftButton, {}, to);
    QCOMPARE(pane()->textCursor().selectedText(), lines.at(line));
    QTest::keyClick(pane(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), lines.at(line));
}

void TestEventsPane::copyGivesExactlyTheSelectedLines_data()
{
    QTest::addColumn<int>("from");       // first line of the selection
    QTest::addColumn<int>("fromColumn"); // where in it the selection starts
    QTest::addColumn<int>("to");         // the line where it ends
    QTest::addColumn<int>("toColumn");   // where in it; -1: after its line end
    QTest::addColumn<QString>("expected");

    QTest::newRow("everything (Ctrl+A)")
        << -1 << 0 << -1 << 0
        << QStringLiteral("REG ok: PS\nEVT PS POLYBAND\n"
                          "EVT RT H\u00f6rfunk Test\nERR \ufffd\ttab\n")
               + QString(300, QLatin1Char('w')) + QStringLiteral("\nFILL 7");
    QTest::newRow("oldest line") << 0 << 0 << 0 << 10 << QStringLiteral("REG ok: PS");
    QTest::newRow("a line with its line end")
        << 1 << 0 << 1 << -1 << QStringLiteral("EVT PS POLYBAND\n");
    QTest::newRow("no-break space copied as a blank, as ever")
        << 2 << 0 << 2 << 19 << QStringLiteral("EVT RT H\u00f6rfunk Test");
    QTest::newRow("from inside one line into another")
        << 1 << 4 << 3 << 5 << QStringLiteral("PS POLYBAND\nEVT RT H\u00f6rfunk Test\nERR \ufffd");
    QTest::newRow("a long wrapped line and the newest")
        << 4 << 0 << 5 << 6 << QString(300, QLatin1Char('w')) + QStringLiteral("\nFILL 7");
}

// The clipboard gets the selected text, lines separated by line ends, as
// plain text alone: the same text the stock copy gave.
void TestEventsPane::copyGivesExactlyTheSelectedLines()
{
    QFETCH(int, from);
    QFETCH(int, fromColumn);
    QFETCH(int, to);
    QFETCH(int, toColumn);
    QFETCH(QString, expected);

    const QStringList lines = {QStringLiteral("REG ok: PS"),
                               QStringLiteral("EVT PS POLYBAND"),
                               QStringLiteral("EVT RT H\u00f6rfunk\u00a0Test"),
                               QStringLiteral("ERR \ufffd\ttab"),
                               QString(300, QLatin1Char('w')),
                               QStringLiteral("FILL 7")};
    sendAtOnce(lines);
    QTRY_COMPARE(pane()->document()->blockCount(), lines.size());

    pane()->setFocus();
    if (from < 0) {
        QTest::keyClick(pane(), Qt::Key_A, Qt::ControlModifier);
    } else {
        QTextDocument *document = pane()->document();
        QTextCursor cursor(document);
        cursor.setPosition(document->findBlockByNumber(from).position() + fromColumn);
        const QTextBlock end = document->findBlockByNumber(to);
        cursor.setPosition(toColumn < 0 ? end.next().position() : end.position() + toColumn,
                           QTextCursor::KeepAnchor);
        pane()->setTextCursor(cursor);
    }
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(pane(), Qt::Key_C, Qt::ControlModifier);
    const QString stock = QTextDocumentFragment(pane()->textCursor()).toPlainText();
    // Lines that arrive after the copy are not part of it.
    server->write("FILL 8\r\nFILL 9\r\n");
    QTRY_COMPARE(pane()->document()->blockCount(), lines.size() + 2);

    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    QCOMPARE(data->formats(), QStringList{QStringLiteral("text/plain")});
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    // What the stock copy made of the same selection.
    QCOMPARE(stock, expected);
}

// Lets the slices of a copy run one at a time, as the test says: every tick
// of the copy's slice clock beyond those allowed is swallowed.
class SliceGate : public QObject
{
public:
    explicit SliceGate(QTimer *sliceClock) : clock(sliceClock) { clock->installEventFilter(this); }
    ~SliceGate() override
    {
        if (clock)
            clock->removeEventFilter(this);
    }
    void allow(int ticks) { allowed += ticks; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::Timer)
            return false;
        if (allowed == 0)
            return true;
        --allowed;
        return false;
    }

private:
    QPointer<QTimer> clock;
    int allowed = 0;
};

// Where two texts first differ, for a message that does not print both.
static QString firstDifference(const QString &actual, const QString &expected)
{
    qsizetype at = 0;
    while (at < actual.size() && at < expected.size() && actual.at(at) == expected.at(at))
        ++at;
    return QStringLiteral("%1 and %2 characters, first difference at %3: \"%4\" instead of \"%5\"")
        .arg(actual.size())
        .arg(expected.size())
        .arg(at)
        .arg(actual.mid(at, 20), expected.mid(at, 20));
}

void TestEventsPane::copyOfALongRunIsExact_data()
{
    QTest::addColumn<QString>("paste"); // "at once", "in the middle" or "once made"
    QTest::addColumn<bool>("wholeRun");

    for (const QString &paste : {QStringLiteral("at once"), QStringLiteral("in the middle"),
                                 QStringLiteral("once made")}) {
        QTest::addRow("whole run, pasted %s", qPrintable(paste)) << paste << true;
        QTest::addRow("inside a line to inside another, pasted %s", qPrintable(paste))
            << paste << false;
    }
}

// A long run is made into text a slice at a time after the copy, and lines
// go on arriving between the slices; pasted at once, in the middle of that
// or after it, the text is exactly what was selected, as the stock copy
// gives it as plain text (no-break spaces as blanks, line ends between the
// lines), and nothing of what arrived after the copy.
void TestEventsPane::copyOfALongRunIsExact()
{
    QFETCH(QString, paste);
    QFETCH(bool, wholeRun);

    // More text than a slice clock's tick makes, of every kind the copy
    // converts or must keep as it is.
    QStringList lines;
    for (int i = 0; i < 60000; ++i) {
        switch (i % 4) {
        case 0:
            lines << QStringLiteral("FILL %1").arg(i % 100);
            break;
        case 1:
            lines << QStringLiteral("EVT RT %1 H\u00f6rfunk\u00a0Test\t\U0001F4FB").arg(i);
            break;
        case 2:
            lines << (i % 1000 == 2 ? QStringLiteral("EVT RT ") + QString(300, QLatin1Char('w'))
                                    : QStringLiteral("EVT CLOCK 2026-12-16T10:%1Z").arg(i));
            break;
        default:
            lines << QStringLiteral("ERR rejected: not a group: %1").arg(i);
        }
    }
    sendAtOnce(lines);
    QTRY_COMPARE_WITH_TIMEOUT(pane()->document()->blockCount(), lines.size(), 60000);

    QString all = lines.join(QLatin1Char('\n'));
    all.replace(QChar::Nbsp, QLatin1Char(' '));
    // One position of the document per character of the joined lines.
    const int from = wholeRun ? 0 : int(lines.at(0).size() + 1 + 7);
    const int to = wholeRun ? int(all.size()) : int(all.size() - lines.constLast().size() + 3);
    const QString expected = all.mid(from, to - from);

    pane()->setFocus();
    if (wholeRun) {
        QTest::keyClick(pane(), Qt::Key_A, Qt::ControlModifier);
    } else {
        QTextCursor cursor(pane()->document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        pane()->setTextCursor(cursor);
    }
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(pane(), Qt::Key_C, Qt::ControlModifier);
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    auto *slices = data->findChild<QTimer *>(QStringLiteral("slices"));
    QVERIFY2(slices, "a copy of this size is made in slices");
    SliceGate gate(slices);
    QSignalSpy ticks(slices, &QTimer::timeout);

    QString pasted;
    if (paste == QLatin1String("at once")) {
        pasted = QGuiApplication::clipboard()->text();
        sendAtOnce(lines);
        QTRY_COMPARE_WITH_TIMEOUT(pane()->document()->blockCount(), 2 * lines.size(), 60000);
    } else {
        // One slice, then the lines arrive; pasted then, or once the
        // remaining slices have made the rest.
        gate.allow(1);
        QTRY_COMPARE(ticks.count(), 1);
        QVERIFY2(slices->isActive(), "the copy was made in one slice: a longer run is needed");
        sendAtOnce(lines);
        QTRY_COMPARE_WITH_TIMEOUT(pane()->document()->blockCount(), 2 * lines.size(), 60000);
        if (paste == QLatin1String("once made")) {
            gate.allow(1000000);
            QTRY_VERIFY(!slices->isActive());
            QVERIFY(ticks.count() > 1);
        }
        pasted = QGuiApplication::clipboard()->text();
    }
    QVERIFY2(pasted == expected, qPrintable(firstDifference(pasted, expected)));
    // Asked again, once the copy is all made, the same.
    gate.allow(1000000);
    QTRY_VERIFY(!slices->isActive());
    QVERIFY(QGuiApplication::clipboard()->text() == expected);
}

void TestEventsPane::copyIsExactWhateverChangedTheText_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("an empty line appended") << QStringLiteral("empty line");
    QTest::newRow("lines appended with CR LF and U+2029 between them")
        << QStringLiteral("separators");
    QTest::newRow("text inserted into an old line") << QStringLiteral("insert");
    QTest::newRow("an old line removed") << QStringLiteral("remove");
}

// The program only ever appends whole lines to the pane; whatever else
// changes its text, a copy of all of it or of a part still gives exactly
// what the stock copy gives, lines arriving after the change included.
void TestEventsPane::copyIsExactWhateverChangedTheText()
{
    QFETCH(QString, change);
    sendAtOnce(numbered(3000));
    QTextDocument *document = pane()->document();
    QTRY_COMPARE(document->blockCount(), 3000);
    if (change == QLatin1String("empty line")) {
        pane()->appendPlainText(QString());
        pane()->appendPlainText(QStringLiteral("after an empty line"));
    } else if (change == QLatin1String("separators")) {
        pane()->appendPlainText(QStringLiteral("one\r\ntwo\u2029three"));
    } else {
        QTextCursor cursor(document->findBlockByNumber(100));
        if (change == QLatin1String("insert")) {
            cursor.movePosition(QTextCursor::EndOfBlock);
            cursor.insertText(QStringLiteral("\u00a0inserted"));
        } else {
            cursor.select(QTextCursor::BlockUnderCursor);
            cursor.removeSelectedText();
        }
    }
    const int lines = document->blockCount();
    sendAtOnce(numbered(3000, 3000));
    QTRY_COMPARE(document->blockCount(), lines + 3000);

    pane()->setFocus();
    for (bool wholeRun : {true, false}) {
        QTextCursor cursor(document);
        if (wholeRun) {
            cursor.select(QTextCursor::Document);
        } else {
            cursor.setPosition(document->findBlockByNumber(10).position() + 3);
            cursor.setPosition(document->findBlockByNumber(lines + 10).position() + 4,
                               QTextCursor::KeepAnchor);
        }
        pane()->setTextCursor(cursor);
        const QString stock = QTextDocumentFragment(cursor).toPlainText();
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(pane(), Qt::Key_C, Qt::ControlModifier);
        const QString pasted = QGuiApplication::clipboard()->text();
        QVERIFY2(pasted == stock, qPrintable(firstDifference(pasted, stock)));
    }
}

// What was copied can still be pasted once the window is gone.
void TestEventsPane::copyOutlivesTheWindow()
{
    QVERIFY(trickle(numbered(30)));
    QTextCursor cursor(pane()->document()->findBlockByNumber(10));
    cursor.setPosition(pane()->document()->findBlockByNumber(12).position() + 6,
                       QTextCursor::KeepAnchor);
    pane()->setTextCursor(cursor);
    pane()->setFocus();
    QTest::keyClick(pane(), Qt::Key_C, Qt::ControlModifier);
    FMRemoteProbe::socket(*window)->abort();
    window.reset();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("FILL 10\nFILL 11\nFILL 1"));
}

void TestEventsPane::rewrapsAfterResize_data()
{
    QTest::addColumn<bool>("onScreen");
    QTest::newRow("long line on screen") << true;
    QTest::newRow("long line scrolled off meanwhile") << false;
}

// A line too long for the pane wraps at the new width after each resize,
// whether it was on screen then or comes back into view later.
void TestEventsPane::rewrapsAfterResize()
{
    QFETCH(bool, onScreen);
    const QString longLine = QStringLiteral("EVT RT ")
                             + QString(60, QLatin1Char('w'))
                                   .replace(QLatin1String("ww"), QLatin1String("w "));
    QVERIFY(trickle(numbered(40)));
    QVERIFY(trickle({longLine}));
    QVERIFY(trickle(numbered(onScreen ? 2 : 300, 40)));
    const QTextBlock block = pane()->document()->findBlockByNumber(40);
    QCOMPARE(block.text(), longLine);

    auto linesAfterPaint = [&](int windowWidth) {
        const int viewport = pane()->viewport()->width();
        window->resize(windowWidth, window->height());
        if (!spinUntil([&]() { return pane()->viewport()->width() != viewport; }))
            return -1;
        if (QObject *layout = pane()->ownLayout()) {
            if (!spinUntil([&]() { return resting(layout); }))
                return -1;
        }
        pane()->setTextCursor(QTextCursor(block));
        pane()->ensureCursorVisible();
        pane()->viewport()->repaint();
        // Measured as the pane measures it to paint.
        pane()->document()->documentLayout()->blockBoundingRect(block);
        return block.layout()->lineCount();
    };
    const int narrow = linesAfterPaint(300);
    QVERIFY2(narrow > 1, qPrintable(QString::number(narrow)));
    QCOMPARE(block.lineCount(), narrow);
    QCOMPARE(linesAfterPaint(1200), 1);
    QCOMPARE(block.lineCount(), 1);
    QCOMPARE(linesAfterPaint(300), narrow);
    QCOMPARE(pane()->document()->lineCount(), pane()->document()->blockCount() + narrow - 1);
}

void TestEventsPane::widestLineNeverVisitsEveryLine_data()
{
    QTest::addColumn<int>("widestAt"); // -1: the last line
    QTest::addColumn<QString>("change");

    for (const QString &change :
         {QStringLiteral("resize"), QStringLiteral("font"), QStringLiteral("scroll bar appears")}) {
        QTest::addRow("%s, widest line first", qPrintable(change)) << 0 << change;
        QTest::addRow("%s, widest line in the middle", qPrintable(change)) << 1500 << change;
        QTest::addRow("%s, widest line last", qPrintable(change)) << -1 << change;
    }
}

// Lines of different lengths, the widest somewhere among them: after a new
// width (a resize, the scroll bar coming) or a new font, showing the widest
// line, the top and the bottom lays out only what is shown, never every
// line; the widest line wraps as a fresh layout at the new width would.
void TestEventsPane::widestLineNeverVisitsEveryLine()
{
    QFETCH(int, widestAt);
    QFETCH(QString, change);
    if (!ownLayoutOnly())
        return;
    QObject *layout = pane()->ownLayout();
    QScrollBar *bar = pane()->verticalScrollBar();

    const int count = 3000;
    const bool scrollBarAppears = change == QLatin1String("scroll bar appears");
    const int widest = widestAt < 0 ? count - 1 : widestAt;
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        lines << (i == widest
                      ? QStringLiteral("EVT RT ") + QStringLiteral("Hörfunk Test ").repeated(4)
                      : QStringLiteral("FILL %1").arg(i).leftJustified(5 + i % 40,
                                                                       QLatin1Char('.')));
    }
    // The lines before the change: all of them, or for the scroll bar as
    // many as fit without one (the widest first among them).
    const int before = scrollBarAppears ? 3 : count;
    QStringList first = lines.mid(0, before);
    if (scrollBarAppears)
        first[0] = lines.at(widest);
    sendAtOnce(first);
    QTRY_COMPARE(pane()->document()->blockCount(), before);
    const QTextBlock widestBlock = pane()->document()->findBlockByNumber(scrollBarAppears ? 0
                                                                                          : widest);

    // The widest line laid out once, at the old width: the stock layout
    // now remembers it as the widest.
    bar->setValue(widestBlock.firstLineNumber());
    pane()->viewport()->repaint();
    QVERIFY(widestBlock.layout()->lineCount() > 0);
    QTRY_VERIFY(resting(layout));

    // From here on nothing is given back until the counting is done, so
    // that every layout the change makes is still there to count.
    HoldReleases hold(layout);
    const int viewport = pane()->viewport()->width();
    if (change == QLatin1String("resize")) {
        window->resize(window->width() - 160, window->height());
        QTRY_VERIFY(pane()->viewport()->width() != viewport);
    } else if (change == QLatin1String("font")) {
        QFont font = pane()->font();
        font.setPointSizeF(font.pointSizeF() * 0.8);
        pane()->setFont(font);
    } else {
        sendAtOnce(lines.mid(before));
        QTRY_COMPARE(pane()->document()->blockCount(), count);
        QTRY_VERIFY(bar->isVisible());
        QTRY_VERIFY(pane()->viewport()->width() != viewport);
    }

    auto showLine = [&](int line) {
        bar->setValue(line);
        pane()->viewport()->repaint();
    };
    showLine(widestBlock.firstLineNumber());
    QVERIFY(
        pane()->viewport()->rect().contains(pane()->cursorRect(QTextCursor(widestBlock)).center()));
    showLine(0);
    showLine(widestBlock.firstLineNumber());
    showLine(bar->maximum());
    const int laidOut = pane()->blocksWithLayout();
    QVERIFY2(laidOut < 8 * onScreen(),
             qPrintable(QStringLiteral("%1 of %2 lines hold a layout").arg(laidOut).arg(count)));
    // At the bottom, the newest line is the last one on screen.
    QTRY_COMPARE(pane()->cursorForPosition(QPoint(4, pane()->viewport()->height() - 4)).block(),
                 pane()->document()->lastBlock());

    // The widest line wraps as a fresh layout at the new width would.
    pane()->document()->documentLayout()->blockBoundingRect(widestBlock);
    QTextLayout fresh(widestBlock.text(), pane()->document()->defaultFont());
    fresh.setTextOption(pane()->document()->defaultTextOption());
    fresh.beginLayout();
    const qreal width = pane()->viewport()->width() - 2 * pane()->document()->documentMargin();
    for (QTextLine line = fresh.createLine(); line.isValid(); line = fresh.createLine())
        line.setLineWidth(width);
    fresh.endLayout();
    QCOMPARE(widestBlock.layout()->lineCount(), fresh.lineCount());
    QCOMPARE(widestBlock.lineCount(), fresh.lineCount());
}

// Whatever gives every line a text layout (here a walk over the whole
// document, as the stock layout's search for its widest line makes), the
// layouts of the lines off screen are given back soon after.
void TestEventsPane::layoutsOfAWalkAreGivenBack()
{
    if (!ownLayoutOnly())
        return;
    sendAtOnce(numbered(20000));
    QTRY_COMPARE(pane()->document()->blockCount(), 20000);
    QTRY_VERIFY(resting(pane()->ownLayout()));

    for (QTextBlock block = pane()->document()->firstBlock(); block.isValid(); block = block.next())
        block.layout();
    QCOMPARE(pane()->blocksWithLayout(), 20000);
    // The operator goes on: a look at the oldest lines.
    pane()->verticalScrollBar()->setValue(0);
    QTRY_VERIFY(pane()->blocksWithLayout() <= onScreen());
    QVERIFY(pane()->blocksWithLayout() > 0);
    QCOMPARE(pane()->document()->blockCount(), 20000);
}

QTEST_MAIN(TestEventsPane)
#include "tst_eventspane.moc"
