// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// What the operator sees of the events pane while lines arrive, compared
// between the pane's own layout and Qt's stock plain-text layout in two
// consoles of the same size, font and settings. Each sequence of server and
// operator actions (floods and trickles of mixed lines, resizes during a
// flood, a new font, scrolling away and back, selecting) is made from a seed
// and applied to both; after every step both must agree on whether the view
// is at the end, on the first line in view and on the viewport's pixels, and
// a view that was at the end must show the newest line.
//
// A second test floods the real receive path (a loopback server, the
// console's receive slices) at every window size: the newest line is in
// view at the end, and a view the operator scrolled away stays put. A third
// holds the pane, either layout, to a plain QPlainTextEdit with the same
// lines: after a change of width, a line brought into view is drawn where
// the plain edit draws it.
//
// Where the accessibility bus listens (tst_paneview_a11y), the pane tells
// a screen reader of its lines a batch at a time; what it shows stays the
// same.

#include <QtTest>

#include <QAccessible>
#include <QDir>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTextBlock>
#include <QWheelEvent>

#include "eventspane.h"
#include "testsupport.h"

namespace {

// Window sizes an operator's console commonly has; 0×0 stands for a
// maximized window.
const QList<QSize> WindowSizes{{640, 400},  {800, 480},  {1024, 600},  {1100, 800}, {1200, 600},
                               {1280, 720}, {1366, 768}, {1920, 1040}, {0, 0}};

QString sizeName(QSize size)
{
    return size.isEmpty() ? QStringLiteral("maximized")
                          : QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// Lines as a server sends them: mostly short, some wrapping, now and then
// one long word that cannot wrap at a blank, umlauts and tabs.
QStringList mixedLines(QRandomGenerator &random, int count, int &serial)
{
    static const QStringList words{QStringLiteral("EVT"),    QStringLiteral("RT"),
                                   QStringLiteral("Grüße"),  QStringLiteral("Ölmühle"),
                                   QStringLiteral("FILL"),   QStringLiteral("\t"),
                                   QStringLiteral("Straße"), QStringLiteral("ok:"),
                                   QStringLiteral("PS"),     QStringLiteral("Verkehrsfunk")};
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        QString line = QStringLiteral("%1").arg(++serial);
        const int kind = int(random.bounded(40));
        if (kind == 0) {
            line += QLatin1Char(' ') + QString(int(random.bounded(200, 900)), QLatin1Char('x'));
        } else {
            const int length = kind < 6 ? int(random.bounded(120, 400))
                                        : int(random.bounded(5, 100));
            while (line.size() < length)
                line += QLatin1Char(' ') + words.at(int(random.bounded(qsizetype(words.size()))));
        }
        lines << line;
    }
    return lines;
}

QByteArray asBytes(const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += line.toUtf8() + "\r\n";
    return bytes;
}

// One console whose pane the test feeds and operates.
struct Console
{
    explicit Console(bool ownLayout)
    {
        EventsPane::setOwnLayoutAllowed(ownLayout);
        window = std::make_unique<FMRemote>();
        EventsPane::setOwnLayoutAllowed(true);
        pane = FMRemoteProbe::ui(*window).events;
        // Both windows cannot be active at once: the selection is drawn in
        // the same colours either way.
        QPalette palette = pane->palette();
        for (QPalette::ColorRole role :
             {QPalette::Highlight, QPalette::HighlightedText, QPalette::Base, QPalette::Text}) {
            palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
        }
        pane->setPalette(palette);
        // Nor can both panes have the focus that shows the text cursor.
        pane->setCursorWidth(0);
    }

    QScrollBar *bar() const { return pane->verticalScrollBar(); }
    bool atEnd() const { return bar()->value() >= bar()->maximum(); }
    // The document position at the start of the first line in view.
    int firstInView() const { return pane->cursorForPosition(QPoint(0, 0)).position(); }
    // The newest line in view, as the operator sees it.
    bool lastLineInView() const
    {
        QTextCursor end(pane->document());
        end.movePosition(QTextCursor::End);
        return pane->viewport()->rect().contains(pane->cursorRect(end).center());
    }

    MessageBoxCatcher boxes;
    std::unique_ptr<FMRemote> window;
    EventsPane *pane = nullptr;
};

} // namespace

class TestPaneView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameViewAsTheStockLayout_data();
    void sameViewAsTheStockLayout();
    void floodEndsWithTheNewestLineInView_data();
    void floodEndsWithTheNewestLineInView();
    void sameViewAsAPlainPane_data();
    void sameViewAsAPlainPane();

private:
    bool resize(Console &console, QSize size);
    // Appends the lines as the receive path does: in slices of the given
    // size, the pane repainted only now and then, the event loop between.
    void append(Console &console, const QStringList &lines, int slice);
};

void TestPaneView::initTestCase()
{
    // Run by tst_paneview_a11y: the bridge to the accessibility bus switches
    // itself on once it is connected.
    if (qEnvironmentVariableIsSet("POLYBAND_ACCESSIBILITY_ON"))
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 20000);
}

bool TestPaneView::resize(Console &console, QSize size)
{
    if (size.isEmpty()) {
        console.window->showMaximized();
    } else {
        console.window->showNormal();
        console.window->resize(size);
    }
    QCoreApplication::processEvents();
    return true;
}

void TestPaneView::append(Console &console, const QStringList &lines, int slice)
{
    for (qsizetype at = 0, n = 0; at < lines.size(); at += slice, ++n) {
        console.pane->setUpdatesEnabled(n % 4 == 0);
        console.pane->appendLines(lines.mid(at, slice).join(QLatin1Char('\n')));
        QCoreApplication::processEvents();
    }
    console.pane->setUpdatesEnabled(true);
    QCoreApplication::processEvents();
}

void TestPaneView::sameViewAsTheStockLayout_data()
{
    QTest::addColumn<quint32>("seed");
    // A fixed set, so that a failure is found again; POLYBAND_PANE_SEEDS
    // adds more (a count, from POLYBAND_PANE_FIRST_SEED or a random first
    // seed; each row names its seed).
    for (quint32 seed = 1; seed <= 24; ++seed)
        QTest::addRow("seed %u", seed) << seed;
    const int extra = qEnvironmentVariableIntValue("POLYBAND_PANE_SEEDS");
    if (extra > 0) {
        bool given = false;
        quint32 first = qEnvironmentVariable("POLYBAND_PANE_FIRST_SEED").toUInt(&given);
        if (!given)
            first = QRandomGenerator::global()->generate();
        for (int i = 0; i < extra; ++i)
            QTest::addRow("seed %u", first + quint32(i)) << first + quint32(i);
    }
}

void TestPaneView::sameViewAsTheStockLayout()
{
    QFETCH(quint32, seed);
    if (!EventsPane::ownLayoutAvailable())
        QSKIP("the pane has only the stock layout here: nothing to compare it with");

    QRandomGenerator random(seed);
    Console own(true);
    Console stock(false);
    QVERIFY(own.pane->ownLayout());
    QVERIFY(!stock.pane->ownLayout());
    const QList<Console *> both{&own, &stock};

    QSize size = WindowSizes.at(int(random.bounded(qsizetype(WindowSizes.size()))));
    for (Console *console : both) {
        resize(*console, size);
        console->window->show();
        QVERIFY(QTest::qWaitForWindowExposed(console->window.get()));
        QVERIFY(settleStartup(*console->window, console->boxes));
    }

    const QFont fonts[] = {own.pane->font(), QFont(QStringLiteral("DejaVu Sans Mono"), 11),
                           QFont(QStringLiteral("DejaVu Serif"), 8)};
    int serial = 0;
    // Whether the operator left the view at the end (or never moved it).
    bool following = true;
    // Two things part the layouts for good, and from then on only what
    // each must show on its own is checked:
    // - a new width: the stock layout counts every line it has not measured
    //   since as one line, the own layout what it measured for the old width;
    //   the scroll bar counts lines, so a scroll by lines (the wheel) lands on
    //   other lines;
    // - a new font: the stock layout may then stop short of the end, blank
    //   lines below the newest one, even with the scroll bar at its end,
    //   where the own layout shows the end (seen with seed 15).
    bool comparable = true;
    bool stockShowsEnd = true;
    QStringList log;
    QTemporaryDir pictures;

    const int steps = 14;
    for (int step = 0; step < steps; ++step) {
        const int action = step == 0 ? 0 : int(random.bounded(11));
        QString what;
        switch (action) {
        case 0:
        case 1:
        case 2: {
            const QStringList lines = mixedLines(random, int(random.bounded(300, 4000)), serial);
            const int slice = int(random.bounded(64, 2048));
            what = QStringLiteral("flood of %1 lines in slices of %2").arg(lines.size()).arg(slice);
            for (Console *console : both)
                append(*console, lines, slice);
            break;
        }
        case 3: {
            const QStringList lines = mixedLines(random, int(random.bounded(3, 30)), serial);
            what = QStringLiteral("trickle of %1 lines").arg(lines.size());
            for (Console *console : both)
                append(*console, lines, 1);
            break;
        }
        case 4: {
            // A new size in the middle of a flood.
            size = WindowSizes.at(int(random.bounded(qsizetype(WindowSizes.size()))));
            const QStringList lines = mixedLines(random, int(random.bounded(500, 3000)), serial);
            what = QStringLiteral("resize to %1 during a flood of %2")
                       .arg(sizeName(size))
                       .arg(lines.size());
            const qsizetype half = lines.size() / 2;
            comparable = false;
            for (Console *console : both) {
                append(*console, lines.mid(0, half), 256);
                resize(*console, size);
                append(*console, lines.mid(half), 256);
            }
            break;
        }
        case 5: {
            const QFont &font = fonts[random.bounded(3)];
            what = QStringLiteral("font %1 %2").arg(font.family()).arg(font.pointSize());
            for (Console *console : both)
                console->pane->setFont(font);
            comparable = false;
            stockShowsEnd = false;
            break;
        }
        case 6: {
            const int notches = int(random.bounded(1, 12));
            what = QStringLiteral("wheel up %1").arg(notches);
            for (Console *console : both) {
                QWidget *viewport = console->pane->viewport();
                const QPointF at = QRectF(viewport->rect()).center();
                QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
                                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(viewport, &wheel);
            }
            following = following && own.lastLineInView();
            break;
        }
        case 7: {
            const Qt::Key key = random.bounded(2) ? Qt::Key_PageUp : Qt::Key_Home;
            const Qt::KeyboardModifiers modifiers = key == Qt::Key_Home ? Qt::ControlModifier
                                                                        : Qt::NoModifier;
            what = key == Qt::Key_Home ? QStringLiteral("Ctrl+Home") : QStringLiteral("PageUp");
            for (Console *console : both)
                QTest::keyClick(console->pane, key, modifiers);
            following = following && own.lastLineInView();
            break;
        }
        case 8: {
            what = QStringLiteral("a selection with the mouse");
            for (Console *console : both) {
                QWidget *viewport = console->pane->viewport();
                const QPoint from(20, viewport->height() / 3);
                const QPoint to(viewport->width() / 2, viewport->height() / 2);
                // A click first, as the operator would: a press inside the
                // last selection and a move would drag that selection, which
                // in a real window waits for a drop.
                QTest::mouseClick(viewport, Qt::LeftButton, {}, from);
                QTest::mousePress(viewport, Qt::LeftButton, {}, from);
                QTest::mouseMove(viewport, to);
                QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
                FMRemoteProbe::ui(*console->window).run->setFocus();
            }
            following = following && own.lastLineInView();
            break;
        }
        case 9:
        case 10: {
            // Back to the end, by keyboard or by the scroll bar.
            const bool byKey = random.bounded(2);
            what = byKey ? QStringLiteral("Ctrl+End") : QStringLiteral("scroll bar to its end");
            for (Console *console : both) {
                if (byKey)
                    QTest::keyClick(console->pane, Qt::Key_End, Qt::ControlModifier);
                else
                    console->bar()->triggerAction(QAbstractSlider::SliderToMaximum);
            }
            following = true;
            break;
        }
        }
        QCoreApplication::processEvents();
        log << QStringLiteral("%1: %2").arg(step).arg(what);

        auto same = [&]() {
            if (!comparable)
                return true;
            return own.lastLineInView() == stock.lastLineInView()
                   && own.firstInView() == stock.firstInView()
                   && own.pane->viewport()->grab().toImage()
                          == stock.pane->viewport()->grab().toImage();
        };
        if (!QTest::qWaitFor(same, WaitTimeoutMs)) {
            const QString ownPicture = pictures.filePath(QStringLiteral("own.png"));
            const QString stockPicture = pictures.filePath(QStringLiteral("stock.png"));
            own.pane->viewport()->grab().save(ownPicture);
            stock.pane->viewport()->grab().save(stockPicture);
            pictures.setAutoRemove(false);
            QFAIL(qPrintable(
                QStringLiteral(
                    "seed %1, window %2, after\n  %3\nown layout: newest line in view %4, "
                    "first in view %5; stock: %6, first in view %7 "
                    "(pictures: %8, %9)")
                    .arg(seed)
                    .arg(sizeName(size))
                    .arg(log.join(QStringLiteral("\n  ")))
                    .arg(own.lastLineInView())
                    .arg(own.firstInView())
                    .arg(stock.lastLineInView())
                    .arg(stock.firstInView())
                    .arg(ownPicture, stockPicture)));
        }
        if (following) {
            for (Console *console : both) {
                if (console == &stock && !stockShowsEnd)
                    continue;
                QVERIFY2(
                    console->lastLineInView(),
                    qPrintable(QStringLiteral("seed %1, window %2: the newest line is out of view "
                                              "after\n  %3")
                                   .arg(seed)
                                   .arg(sizeName(size))
                                   .arg(log.join(QStringLiteral("\n  ")))));
            }
        }
    }
}

void TestPaneView::floodEndsWithTheNewestLineInView_data()
{
    QTest::addColumn<bool>("ownLayout");
    QTest::addColumn<QSize>("size");
    for (bool ownLayout : {true, false}) {
        for (QSize size : WindowSizes) {
            QTest::addRow("%s layout, %s", ownLayout ? "own" : "stock", qPrintable(sizeName(size)))
                << ownLayout << size;
        }
    }
}

// 100 000 mixed lines written at once through the real receive path.
void TestPaneView::floodEndsWithTheNewestLineInView()
{
    QFETCH(bool, ownLayout);
    QFETCH(QSize, size);
    if (ownLayout && !EventsPane::ownLayoutAvailable())
        QSKIP("the pane has only the stock layout here");

    Console console(ownLayout);
    resize(console, size);
    console.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(console.window.get()));
    QVERIFY(settleStartup(*console.window, console.boxes));
    LoopbackServer server(LoopbackServer::CommandPort);
    connectThroughDialog(*console.window, QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(server.waitForClient());
    QTRY_COMPARE(FMRemoteProbe::socket(*console.window)->state(), QAbstractSocket::ConnectedState);

    QRandomGenerator random(7);
    int serial = 0;
    const QStringList lines = mixedLines(random, 100000, serial);
    server.client()->write(asBytes(lines));
    QTRY_COMPARE_WITH_TIMEOUT(console.pane->document()->blockCount(), int(lines.size()), 120000);
    QVERIFY(waitUntilConsumed(*console.window, 30000));
    QTRY_VERIFY2(console.lastLineInView(), qPrintable(QStringLiteral("scroll bar at %1 of %2")
                                                          .arg(console.bar()->value())
                                                          .arg(console.bar()->maximum())));
    QCOMPARE(console.pane->document()->lastBlock().text(), lines.last());

    // Scrolled away, the view stays where the operator put it.
    QTest::keyClick(console.pane, Qt::Key_PageUp);
    QTest::keyClick(console.pane, Qt::Key_PageUp);
    QTRY_VERIFY(!console.lastLineInView());
    const int first = console.firstInView();
    server.client()->write(asBytes(mixedLines(random, 20000, serial)));
    QTRY_COMPARE_WITH_TIMEOUT(console.pane->document()->blockCount(), int(lines.size()) + 20000,
                              60000);
    QVERIFY(waitUntilConsumed(*console.window, 30000));
    QCOMPARE(console.firstInView(), first);
    QVERIFY(!console.lastLineInView());

    // Back at the end, it follows again.
    QTest::keyClick(console.pane, Qt::Key_End, Qt::ControlModifier);
    server.client()->write(asBytes(mixedLines(random, 5000, serial)));
    QTRY_COMPARE_WITH_TIMEOUT(console.pane->document()->blockCount(), int(lines.size()) + 25000,
                              60000);
    QVERIFY(waitUntilConsumed(*console.window, 30000));
    QTRY_VERIFY(console.lastLineInView());
}

// The ways a line is brought into view that leave the newest line: each
// applied in the same way to the pane and to a plain QPlainTextEdit.
enum class Move { Top, MiddleLine, MiddleLineFromTop, MiddleLineCentred, PagesFromTop };

void TestPaneView::sameViewAsAPlainPane_data()
{
    QTest::addColumn<bool>("ownLayout");
    QTest::addColumn<QSize>("from");
    QTest::addColumn<QSize>("to");
    QTest::addColumn<int>("move");
    const QList<QPair<Move, const char *>> moves{
        {Move::Top, "Ctrl+Home"},
        {Move::MiddleLine, "the middle line, from the end"},
        {Move::MiddleLineFromTop, "the middle line, from the top"},
        {Move::MiddleLineCentred, "the middle line centred"},
        {Move::PagesFromTop, "five pages down from the top"}};
    // Wider and narrower windows, taller and lower.
    const qsizetype sizes = WindowSizes.size() - 1; // but maximized
    for (bool ownLayout : {true, false}) {
        for (qsizetype i = 0; i < sizes; ++i) {
            const QSize from = WindowSizes.at(i);
            const QSize to = WindowSizes.at((i + 3) % sizes);
            for (const auto &[move, name] : moves) {
                QTest::addRow("%s layout, %s to %s, %s", ownLayout ? "own" : "stock",
                              qPrintable(sizeName(from)), qPrintable(sizeName(to)), name)
                    << ownLayout << from << to << int(move);
            }
        }
    }
}

// After a change of width, a line brought into view (the first, one in the
// middle, a page) is drawn where a plain QPlainTextEdit with the same
// settings and lines draws it: the same first line in view and the same
// pixels. (Their scroll bars count the lines neither has measured since the
// change as one each, and which those are differs: the bars agree at the
// top only.)
void TestPaneView::sameViewAsAPlainPane()
{
    QFETCH(bool, ownLayout);
    QFETCH(QSize, from);
    QFETCH(QSize, to);
    QFETCH(int, move);
    if (ownLayout && !EventsPane::ownLayoutAvailable())
        QSKIP("the pane has only the stock layout here");

    Console console(ownLayout);
    resize(console, from);
    console.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(console.window.get()));
    QVERIFY(settleStartup(*console.window, console.boxes));
    EventsPane *pane = console.pane;

    QPlainTextEdit plain;
    plain.setFont(pane->font());
    plain.setPalette(pane->palette());
    plain.setCursorWidth(0);
    plain.setHorizontalScrollBarPolicy(pane->horizontalScrollBarPolicy());
    plain.setTabChangesFocus(pane->tabChangesFocus());
    plain.setTextInteractionFlags(pane->textInteractionFlags());
    plain.setUndoRedoEnabled(false);
    plain.resize(pane->size());
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));

    // The pane takes the lines as the receive path gives them (slices, now
    // and then repainted); the plain edit one append a slice.
    QRandomGenerator random(11);
    int serial = 0;
    const QStringList lines = mixedLines(random, 3000, serial);
    const int slice = 256;
    append(console, lines, slice);
    for (qsizetype at = 0; at < lines.size(); at += slice) {
        plain.appendPlainText(lines.mid(at, slice).join(QLatin1Char('\n')));
        QCoreApplication::processEvents();
    }

    resize(console, to);
    plain.resize(pane->size());
    QCoreApplication::processEvents();

    for (QPlainTextEdit *edit : {static_cast<QPlainTextEdit *>(pane), &plain}) {
        const QTextCursor middle(edit->document()->findBlockByNumber(int(lines.size() / 2)));
        switch (Move(move)) {
        case Move::Top:
            QTest::keyClick(edit, Qt::Key_Home, Qt::ControlModifier);
            break;
        case Move::MiddleLine:
            edit->setTextCursor(middle);
            edit->ensureCursorVisible();
            break;
        case Move::MiddleLineFromTop:
            QTest::keyClick(edit, Qt::Key_Home, Qt::ControlModifier);
            edit->setTextCursor(middle);
            edit->ensureCursorVisible();
            break;
        case Move::MiddleLineCentred:
            edit->setTextCursor(middle);
            edit->centerCursor();
            break;
        case Move::PagesFromTop:
            QTest::keyClick(edit, Qt::Key_Home, Qt::ControlModifier);
            for (int i = 0; i < 5; ++i)
                QTest::keyClick(edit, Qt::Key_PageDown);
            break;
        }
    }
    QCoreApplication::processEvents();

    auto firstInView = [](const QPlainTextEdit *edit) {
        return edit->cursorForPosition(QPoint(0, 0)).position();
    };
    auto same = [&]() {
        return firstInView(pane) == firstInView(&plain)
               && pane->viewport()->grab().toImage() == plain.viewport()->grab().toImage();
    };
    if (!QTest::qWaitFor(same, 2000)) {
        auto where = [&](const QPlainTextEdit *edit) {
            const QTextCursor top = edit->cursorForPosition(QPoint(0, 0));
            const QScrollBar *b = edit->verticalScrollBar();
            return QStringLiteral("first in view %1 (line %2, drawn at y %3), scroll bar %4 of %5")
                .arg(top.position())
                .arg(top.blockNumber())
                .arg(edit->cursorRect(QTextCursor(top.block())).top())
                .arg(b->value())
                .arg(b->maximum());
        };
        QFAIL(
            qPrintable(QStringLiteral("pane: %1; plain edit: %2").arg(where(pane), where(&plain))));
    }
    if (Move(move) == Move::Top) {
        QCOMPARE(pane->verticalScrollBar()->value(), 0);
        QCOMPARE(plain.verticalScrollBar()->value(), 0);
    }
}

QTEST_MAIN(TestPaneView)
#include "tst_paneview.moc"
