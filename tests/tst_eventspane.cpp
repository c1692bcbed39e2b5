// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The events pane over a long run of lines that arrive one at a time: it
// keeps them all, in order, follows the newest line only from the bottom,
// lets old lines be selected and copied, and wraps anew after a resize,
// while lines off screen keep no text layout.

#include <QtTest>

#include <QClipboard>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

#include "eventspane.h"
#include "testsupport.h"

class TestEventsPane : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void longTrickleKeepsEveryLineInOrder();
    void followsTheBottomOnlyFromTheBottom();
    void oldLinesSelectAndCopy_data();
    void oldLinesSelectAndCopy();
    void rewrapsAfterResize_data();
    void rewrapsAfterResize();

private:
    // Sends the lines one at a time, each once the one before is shown.
    bool trickle(const QStringList &lines);
    QPlainTextEdit *pane() const { return FMRemoteProbe::ui(*window).events; }
    EventsLayout *layout() const
    {
        return qobject_cast<EventsLayout *>(pane()->document()->documentLayout());
    }
    int topBlock() const { return pane()->cursorForPosition(QPoint(0, 0)).blockNumber(); }

    std::unique_ptr<MessageBoxCatcher> boxes;
    std::unique_ptr<FMRemote> window;
    std::unique_ptr<LoopbackServer> server;
};

static QStringList numbered(int count, int from = 0)
{
    QStringList lines;
    for (int i = from; i < from + count; ++i)
        lines << QStringLiteral("FILL %1").arg(i);
    return lines;
}

void TestEventsPane::init()
{
    boxes = std::make_unique<MessageBoxCatcher>();
    window = std::make_unique<FMRemote>();
    window->resize(800, 480);
    window->show();
    QVERIFY(settleStartup(*window, *boxes));
    server = std::make_unique<LoopbackServer>(LoopbackServer::DataPort);
    connectThroughDialog(*window, QStringLiteral("127.0.0.1"), server->port());
    QVERIFY(server->waitForClient());
    QTRY_COMPARE(FMRemoteProbe::socket(*window)->state(), QAbstractSocket::ConnectedState);
    QVERIFY(layout());
}

void TestEventsPane::cleanup()
{
    FMRemoteProbe::socket(*window)->abort();
    server.reset();
    window.reset();
    boxes.reset();
}

bool TestEventsPane::trickle(const QStringList &lines)
{
    QTextDocument *document = pane()->document();
    for (const QString &line : lines) {
        server->write(line.toUtf8() + "\r\n");
        QElapsedTimer clock;
        clock.start();
        while (document->lastBlock().text() != line) {
            if (clock.elapsed() > 5000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    return true;
}

// Every line stays, once and in order, and only the blocks on screen keep
// a text layout once the pane has settled.
void TestEventsPane::longTrickleKeepsEveryLineInOrder()
{
    const QStringList lines = numbered(1500);
    QVERIFY(trickle(lines));
    QCOMPARE(pane()->toPlainText(), lines.join(QLatin1Char('\n')));
    QCOMPARE(pane()->document()->blockCount(), lines.size());
    const int onScreen = pane()->viewport()->height() / pane()->fontMetrics().lineSpacing() + 3;
    QTRY_VERIFY2(layout()->blocksWithLayout() <= onScreen,
                 qPrintable(QStringLiteral("%1 blocks hold a layout").arg(layout()->blocksWithLayout())));
    QVERIFY(layout()->blocksWithLayout() > 0);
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
    QTRY_VERIFY(pane()->cursorForPosition(QPoint(4, pane()->viewport()->height() - 4))
                    .block().text() == QStringLiteral("FILL 349"));

    bar->setValue(100);
    const int top = topBlock();
    QVERIFY(trickle(numbered(200, 350)));
    QTest::qWait(3 * 200); // the layouts of lines off screen are given back meanwhile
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
    QTRY_VERIFY(layout()->blocksWithLayout() < 100);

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
    QTest::qWait(3 * 200);
    const QRect at = pane()->cursorRect(QTextCursor(pane()->document()->findBlockByNumber(line)));
    const QPoint from(1, at.center().y());
    const QPoint to(pane()->viewport()->width() - 2, at.center().y());
    QTest::mousePress(pane()->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(pane()->viewport(), to);
    QTest::mouseRelease(pane()->viewport(), Qt::LeftButton, {}, to);
    QCOMPARE(pane()->textCursor().selectedText(), lines.at(line));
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
    const QString longLine = QStringLiteral("EVT RT ") + QString(60, QLatin1Char('w')).replace(
                                 QLatin1String("ww"), QLatin1String("w "));
    QVERIFY(trickle(numbered(40)));
    QVERIFY(trickle({longLine}));
    QVERIFY(trickle(numbered(onScreen ? 2 : 300, 40)));
    const QTextBlock block = pane()->document()->findBlockByNumber(40);
    QCOMPARE(block.text(), longLine);

    auto linesAfterPaint = [&](int windowWidth) {
        window->resize(windowWidth, window->height());
        QTest::qWait(3 * 200);
        pane()->setTextCursor(QTextCursor(block));
        pane()->ensureCursorVisible();
        QTest::qWait(50);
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

QTEST_MAIN(TestEventsPane)
#include "tst_eventspane.moc"
