// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The main window as built: its form (widget tree, layouts, texts, actions,
// menus, list and pane settings, tab order), the wiring of its signals, and
// how it closes and dies.

#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTcpSocket>
#include <QTextBlock>
#include <QToolBar>

#include <functional>
#include <memory>

#include "testsupport.h"
#include "ui_aboutui.h"
#include "ui_fmremoteui.h"

namespace {

// Names the window's protected slots from a derived class, so a test can
// point at them exactly as the constructor does when it connects them.
struct FMRemoteSlots : FMRemote
{
    using Plain = void (FMRemote::*)();
    using OnItem = void (FMRemote::*)(QListWidgetItem *);
    // Named through the derived class because the slots are protected: the address of
    // FMRemote::about may not be taken from outside, but &FMRemoteSlots::about may, and it still
    // has the type void (FMRemote::*)(), as the member is declared there. No FMRemoteSlots object
    // is needed, since these functions are static. A slot renamed in FMRemote breaks the build
    // here, not a test run.
    static Plain slotAbout() { return &FMRemoteSlots::about; }
    static Plain slotOnConnect() { return &FMRemoteSlots::onConnect; }
    static Plain slotOnLogStop() { return &FMRemoteSlots::onLogStop; }
    static Plain slotOnLogFile() { return &FMRemoteSlots::onLogFile; }
    static Plain slotRunCommand() { return &FMRemoteSlots::runCommand; }
    // The two list slots take the item the signal carries, so their pointers need a type of their
    // own. QObject::disconnect() finds a connection by comparing this pointer with the one given
    // to connect(), so it must be the address of that same slot.
    static OnItem slotRunHistory() { return &FMRemoteSlots::runHistory; }
    static OnItem slotUnregister() { return &FMRemoteSlots::unregister; }
    static auto slotTcpState() -> void (FMRemote::*)(QAbstractSocket::SocketState)
    {
        return &FMRemoteSlots::tcpState;
    }
    static auto slotTcpError() -> void (FMRemote::*)(QAbstractSocket::SocketError)
    {
        return &FMRemoteSlots::tcpError;
    }
    static Plain slotTcpReady() { return &FMRemoteSlots::tcpReady; }
    static Plain slotTimeout() { return &FMRemoteSlots::timeout; }
};

// QObject::receivers is protected; this reaches it for any object.
struct ReceiverCount : QObject
{
    // Takes the signal as SIGNAL() writes it, since QObject::receivers() works with the string
    // form. The member pointer taken here belongs to QObject itself, so it can be applied to an
    // object that is no ReceiverCount, without a cast. The result covers receivers outside the
    // window as well, so compare two counts; don't read one as an absolute figure.
    static int of(const QObject *object, const char *signal)
    {
        return (object->*(&ReceiverCount::receivers))(signal);
    }
};

// Counts the debug messages with one exact text while it lives, and passes
// every message on to the handler that was installed before it.
class DebugMessageCounter
{
public:
    // A message handler is a plain function without an object, so the state is static and only one
    // counter may live at a time: a second would take over the text and the count, and would store
    // handle() as its own predecessor, which then calls itself without end. Text and count are set
    // before the handler goes in, so that the first message already meets them.
    explicit DebugMessageCounter(const QString &text)
    {
        s_text = text;
        s_count = 0;
        s_previous = qInstallMessageHandler(&DebugMessageCounter::handle);
    }
    // Puts the former handler back, so a counter must end before anyone who installed a handler
    // earlier removes theirs. Tests use a block or the end of the function for this.
    ~DebugMessageCounter() { qInstallMessageHandler(s_previous); }
    int count() const { return s_count; }

private:
    // Counts on an exact match of the whole text and on the debug type alone: the same words sent
    // as a warning are not counted. Passing the message on keeps it in the test log.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtDebugMsg && message == s_text)
            ++s_count;
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QString s_text;
    static inline int s_count = 0;
};

// Must equal, character for character, what the window's destructor prints, because
// DebugMessageCounter compares whole texts. If the wording changes there, the expected counts of 1
// and 2 in the tests below turn into 0.
const QString destructorMessage = QStringLiteral("~tcp remote fm client");

Ui::FMRemoteUI &ui(FMRemote &w)
{
    return FMRemoteProbe::ui(w);
}

// A window whose start-up connection attempt is cancelled at once, so that no
// refused-connection box and no further state change arrives during a test.
// The command line is enabled, as it is while connected.
std::unique_ptr<FMRemote> quietWindow()
{
    // No event is processed between the constructor and abort(), so an answer to the connection
    // attempt that is still on its way cannot be delivered. The command line is enabled after
    // abort(), because the state change abort() causes reaches the window's slot within that call,
    // and the slot must not have the last word on the line.
    auto w = std::make_unique<FMRemote>();
    FMRemoteProbe::socket(*w)->abort();
    ui(*w).run->setEnabled(true);
    return w;
}

// Returns false when the window does not become active in time, so callers wrap it in QVERIFY.
// Focus, typed keys and shortcuts need an active window, and geometry is settled by the layouts
// only once the window is shown.
bool showActive(QWidget &w)
{
    w.show();
    w.activateWindow();
    return QTest::qWaitForWindowActive(&w);
}

// An item view makes its editors children of the viewport. A closed one can stay there, hidden,
// until its deferred deletion runs, so the first visible one counts as open. Null means that no
// editor is open.
QLineEdit *openEditor(QListWidget *list)
{
    const auto editors = list->viewport()->findChildren<QLineEdit *>();
    for (QLineEdit *e : editors) {
        if (e->isVisible())
            return e;
    }
    return nullptr;
}

// One of the thirteen connections: who sends what, and how to cut exactly
// that connection (which reports whether it was there).
struct Wire
{
    // A function of the window, not a pointer, because the table is built before there is a window
    // to look into; the same entry serves whichever window a test makes.
    std::function<QObject *(FMRemote &)> sender;
    // The string form of the signal that `cut` names by pointer. ReceiverCount and the
    // disconnect() that takes any slot need this form, and both forms must mean the same signal,
    // or the counts in wiring() do not fit.
    const char *signal;
    // Returns what QObject::disconnect() returns: true if something was cut, false if there was no
    // such connection. A second call on the same window therefore gives false.
    std::function<bool(FMRemote &)> cut;
};

// The position is the identity: wiring_data() pairs names with entries by index, so its row "1
// actQuit" is entry 0 here and "13 timer" is entry 12. Add or move an entry in both places
// together.
QList<Wire> wires()
{
    using S = FMRemoteSlots;
    // The return type is written out because a lambda without it would return the form by value,
    // as a copy. The lambda holds nothing, so the entries below can each keep their own copy of
    // it.
    auto u = [](FMRemote &w) -> Ui::FMRemoteUI & { return ui(w); };
    return {
        {[u](FMRemote &w) { return u(w).actQuit; }, SIGNAL(triggered()),
         [u](FMRemote &w) {
             // close() belongs to QWidget and is public, so it needs no help from FMRemoteSlots.
             // qOverload<>() picks the version without parameters.
             return QObject::disconnect(u(w).actQuit, &QAction::triggered, &w,
                                        qOverload<>(&QMainWindow::close));
         }},
        {[u](FMRemote &w) { return u(w).actAbout; }, SIGNAL(triggered()),
         [u](FMRemote &w) {
             return QObject::disconnect(u(w).actAbout, &QAction::triggered, &w, S::slotAbout());
         }},
        {[u](FMRemote &w) { return u(w).actOpen; }, SIGNAL(triggered()),
         [u](FMRemote &w) {
             return QObject::disconnect(u(w).actOpen, &QAction::triggered, &w, S::slotOnConnect());
         }},
        {[u](FMRemote &w) { return u(w).actStop; }, SIGNAL(triggered()),
         [u](FMRemote &w) {
             return QObject::disconnect(u(w).actStop, &QAction::triggered, &w, S::slotOnLogStop());
         }},
        {[u](FMRemote &w) { return u(w).actLog; }, SIGNAL(triggered()),
         [u](FMRemote &w) {
             return QObject::disconnect(u(w).actLog, &QAction::triggered, &w, S::slotOnLogFile());
         }},
        {[u](FMRemote &w) { return u(w).run; }, SIGNAL(returnPressed()),
         [u](FMRemote &w) {
             return QObject::disconnect(u(w).run, &QLineEdit::returnPressed, &w,
                                        S::slotRunCommand());
         }},
        {[u](FMRemote &w) { return u(w).history; }, SIGNAL(itemDoubleClicked(QListWidgetItem *)),
         [u](FMRemote &w) {
             // The history list reaches the same slot by two signals, a double click here and an
             // activation (such as the Enter key) in the next entry. Cutting one leaves the other
             // in place, so they are two entries that differ in the signal alone.
             return QObject::disconnect(u(w).history, &QListWidget::itemDoubleClicked, &w,
                                        S::slotRunHistory());
         }},
        {[u](FMRemote &w) { return u(w).history; }, SIGNAL(itemActivated(QListWidgetItem *)),
         [u](FMRemote &w) {
             return QObject::disconnect(u(w).history, &QListWidget::itemActivated, &w,
                                        S::slotRunHistory());
         }},
        {[u](FMRemote &w) { return u(w).registered; }, SIGNAL(itemDoubleClicked(QListWidgetItem *)),
         [u](FMRemote &w) {
             return QObject::disconnect(u(w).registered, &QListWidget::itemDoubleClicked, &w,
                                        S::slotUnregister());
         }},
        {[](FMRemote &w) { return FMRemoteProbe::socket(w); }, SIGNAL(readyRead()),
         [](FMRemote &w) {
             return QObject::disconnect(FMRemoteProbe::socket(w), &QTcpSocket::readyRead, &w,
                                        S::slotTcpReady());
         }},
        {[](FMRemote &w) { return FMRemoteProbe::socket(w); },
         SIGNAL(errorOccurred(QAbstractSocket::SocketError)),
         [](FMRemote &w) {
             return QObject::disconnect(FMRemoteProbe::socket(w), &QTcpSocket::errorOccurred, &w,
                                        S::slotTcpError());
         }},
        {[](FMRemote &w) { return FMRemoteProbe::socket(w); },
         SIGNAL(stateChanged(QAbstractSocket::SocketState)),
         [](FMRemote &w) {
             return QObject::disconnect(FMRemoteProbe::socket(w), &QTcpSocket::stateChanged, &w,
                                        S::slotTcpState());
         }},
        {[](FMRemote &w) { return FMRemoteProbe::timer(w); }, SIGNAL(timeout()),
         [](FMRemote &w) {
             // This is the timer that initialState() finds idle, not the one behind
             // FMRemoteProbe::drainTimer(), which noOtherWiring() cuts separately.
             return QObject::disconnect(FMRemoteProbe::timer(w), &QTimer::timeout, &w,
                                        S::slotTimeout());
         }},
    };
}

} // namespace

// Qt Test runs the private slots in the order declared, fills the rows from the matching _data
// slot first, and calls cleanup() after each row. Tests build their own windows, so what passes
// from one to the next is the box catcher and the application's quit-on-last-window setting, and
// cleanup() resets both.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void slotsInOrder();
    void initialState();
    void windowSettings();
    void widgetTree_data();
    void widgetTree();
    void gridCells_data();
    void gridCells();
    void layouts_data();
    void layouts();
    void formTexts_data();
    void formTexts();
    void formFonts();
    void actions_data();
    void actions();
    void menus();
    void commandLineSettings();
    void listSettings_data();
    void listSettings();
    void listEditing_data();
    void listEditing();
    void eventsPane();
    void tabOrder();
    void shortcuts_data();
    void shortcuts();
    void wiring_data();
    void wiring();
    void noOtherWiring();
    void closeWhileConnected();
    void destructorMessageOnce();
    void closingEndsEventLoop_data();
    void closingEndsEventLoop();

private:
    // A child of the test object, which deletes it. Made in initTestCase(), when the application
    // object already exists, and used by the whole run.
    MessageBoxCatcher *boxes = nullptr;
};

void TestMainWindow::initTestCase()
{
    // Closing a test window must not end an event loop the test did not
    // start; closingEndsEventLoop turns this on for itself.
    QApplication::setQuitOnLastWindowClosed(false);
    boxes = new MessageBoxCatcher(this);
}

void TestMainWindow::cleanup()
{
    // Runs after a failed test too, since a failing QVERIFY merely returns from the test function.
    // So closingEndsEventLoop() cannot leave its setting behind for the next row.
    QApplication::setQuitOnLastWindowClosed(false);
    boxes->clear();
}

void TestMainWindow::slotsInOrder()
{
    const QMetaObject &mo = FMRemote::staticMetaObject;
    QCOMPARE(mo.className(), "FMRemote");
    QCOMPARE(mo.superClass(), &QMainWindow::staticMetaObject);
    // The offset is the number of inherited properties; equal to the total, it says that FMRemote
    // declares none of its own.
    QCOMPARE(mo.propertyCount(), mo.propertyOffset());

    // Normalized signatures, as moc stores them: no space before the asterisk and no parameter
    // names. The order is that of the declarations in the class, and the comparison at the end is
    // sensitive to it.
    const QList<QByteArray> expected = {
        "about()",
        "onConnect()",
        "onLogStop()",
        "onLogFile()",
        "runCommand()",
        "runHistory(QListWidgetItem*)",
        "unregister(QListWidgetItem*)",
        "tcpState(QAbstractSocket::SocketState)",
        "tcpError(QAbstractSocket::SocketError)",
        "tcpReady()",
        "timeout()",
    };
    QList<QByteArray> found;
    // Starting at the offset skips what QMainWindow and its bases bring along. A signal or an
    // invokable method added to FMRemote would turn up in this range and fail the check of the
    // method type; a public or private slot would fail the one of the access.
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        const QMetaMethod m = mo.method(i);
        QCOMPARE(m.methodType(), QMetaMethod::Slot);
        QCOMPARE(m.access(), QMetaMethod::Protected);
        found.append(m.methodSignature());
    }
    QCOMPARE(found, expected);
}

void TestMainWindow::initialState()
{
    // A plain window and not quietWindow(), because the connection attempt the constructor starts
    // is itself under test here.
    FMRemote w;
    QTcpSocket *socket = FMRemoteProbe::socket(w);
    QTimer *timer = FMRemoteProbe::timer(w);

    // Before any event is processed, the default connection is under way,
    // or refused already where the system refuses a connection on loopback
    // within the call (Wine does; Linux and Windows answer later).
    QVERIFY(socket);
    QVERIFY(socket->state() != QAbstractSocket::UnconnectedState
            || socket->error() == QAbstractSocket::ConnectionRefusedError);
    // Read while the attempt still stands: abort() resets the socket. Nothing up to here runs the
    // event loop, so no slot of the window has been called from it yet.
    QCOMPARE(socket->peerName(), QStringLiteral("127.0.0.1"));
    socket->abort();

    QCOMPARE(FMRemoteProbe::host(w), QStringLiteral("127.0.0.1"));
    QCOMPARE(FMRemoteProbe::port(w), quint32(1248));
    // There is no file object until a log is chosen, so code that asks for it earlier has to
    // expect null.
    QCOMPARE(FMRemoteProbe::logFile(w), nullptr);
    QVERIFY(FMRemoteProbe::logPath(w).isEmpty());
    QCOMPARE(FMRemoteProbe::fillLevel(w), 0);
    QCOMPARE(FMRemoteProbe::rxLength(w), 0);

    // The window owns the socket and the timer; the timer comes after the
    // socket, idle and repeating.
    QCOMPARE(socket->parent(), &w);
    QVERIFY(timer);
    QCOMPARE(timer->parent(), &w);
    QVERIFY(!timer->isActive());
    QVERIFY(!timer->isSingleShot());
    // Children stand in the order they were created, and QObject deletes them in that order too,
    // so the socket goes before the timer.
    QVERIFY(w.children().indexOf(socket) < w.children().indexOf(timer));
    // The tests hold windows on the stack or in a unique_ptr. A window that deleted itself on
    // closing would be destroyed a second time by its owner.
    QVERIFY(!w.testAttribute(Qt::WA_DeleteOnClose));
}

void TestMainWindow::windowSettings()
{
    auto w = quietWindow();
    // The name comes from the form. widgetTree_data() uses it as the parent of the actions, the
    // central widget and the menu bar, and formTexts() to tell the window from its children.
    QCOMPARE(w->objectName(), QStringLiteral("FMRemoteUI"));
    QCOMPARE(w->size(), QSize(800, 480));
    // These are Qt's own defaults, (0, 0) and QWIDGETSIZE_MAX, so the form sets no limit in either
    // direction and the user may resize the window freely.
    QCOMPARE(w->minimumSize(), QSize(0, 0));
    QCOMPARE(w->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QCOMPARE(w->centralWidget(), ui(*w).centralWidget);
    // menuWidget() just looks, while QMainWindow::menuBar() would create a menu bar if there were
    // none. For the same reason the missing status bar is looked for among the children below:
    // statusBar() would make one by asking.
    QCOMPARE(w->menuWidget(), ui(*w).menuBar);
    QVERIFY(w->findChildren<QToolBar *>().isEmpty());
    QVERIFY(w->findChildren<QStatusBar *>().isEmpty());

    // Shown, it keeps its size.
    QVERIFY(showActive(*w));
    // A layout whose contents need more room would have enlarged the window on showing; staying at
    // 800 by 480 means that the form fits.
    QCOMPARE(w->size(), QSize(800, 480));
}

// One row for each named object of the form. Actions belong to the window although menus show
// them, each layout belongs to the widget it arranges, and both menus belong to the menu bar.
void TestMainWindow::widgetTree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");

    QTest::newRow("actQuit") << "actQuit"
                             << "QAction"
                             << "FMRemoteUI";
    QTest::newRow("actAbout") << "actAbout"
                              << "QAction"
                              << "FMRemoteUI";
    QTest::newRow("actOpen") << "actOpen"
                             << "QAction"
                             << "FMRemoteUI";
    QTest::newRow("actLog") << "actLog"
                            << "QAction"
                            << "FMRemoteUI";
    QTest::newRow("actStop") << "actStop"
                             << "QAction"
                             << "FMRemoteUI";
    QTest::newRow("centralWidget") << "centralWidget"
                                   << "QWidget"
                                   << "FMRemoteUI";
    QTest::newRow("gridLayout") << "gridLayout"
                                << "QGridLayout"
                                << "centralWidget";
    QTest::newRow("Gcommand") << "Gcommand"
                              << "QGroupBox"
                              << "centralWidget";
    QTest::newRow("verticalLayout") << "verticalLayout"
                                    << "QVBoxLayout"
                                    << "Gcommand";
    QTest::newRow("history") << "history"
                             << "QListWidget"
                             << "Gcommand";
    QTest::newRow("run") << "run"
                         << "QLineEdit"
                         << "Gcommand";
    QTest::newRow("Gevent") << "Gevent"
                            << "QGroupBox"
                            << "centralWidget";
    QTest::newRow("verticalLayout_2") << "verticalLayout_2"
                                      << "QVBoxLayout"
                                      << "Gevent";
    QTest::newRow("events") << "events"
                            << "QPlainTextEdit"
                            << "Gevent";
    QTest::newRow("Gregister") << "Gregister"
                               << "QGroupBox"
                               << "centralWidget";
    QTest::newRow("verticalLayout_3") << "verticalLayout_3"
                                      << "QVBoxLayout"
                                      << "Gregister";
    QTest::newRow("registered") << "registered"
                                << "QListWidget"
                                << "Gregister";
    QTest::newRow("menuBar") << "menuBar"
                             << "QMenuBar"
                             << "FMRemoteUI";
    QTest::newRow("menuDatei") << "menuDatei"
                               << "QMenu"
                               << "menuBar";
    QTest::newRow("menuHilfe") << "menuHilfe"
                               << "QMenu"
                               << "menuBar";
}

void TestMainWindow::widgetTree()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);

    auto w = quietWindow();
    Ui::FMRemoteUI &u = ui(*w);
    // Links a name in a row to the pointer in the form, as C++ cannot look up a member by its
    // name. A new row needs an entry here as well; without one, value() gives null and the next
    // check fails.
    const QHash<QString, QObject *> members = {
        {"actQuit", u.actQuit},
        {"actAbout", u.actAbout},
        {"actOpen", u.actOpen},
        {"actLog", u.actLog},
        {"actStop", u.actStop},
        {"centralWidget", u.centralWidget},
        {"gridLayout", u.gridLayout},
        {"Gcommand", u.Gcommand},
        {"verticalLayout", u.verticalLayout},
        {"history", u.history},
        {"run", u.run},
        {"Gevent", u.Gevent},
        {"verticalLayout_2", u.verticalLayout_2},
        {"events", u.events},
        {"Gregister", u.Gregister},
        {"verticalLayout_3", u.verticalLayout_3},
        {"registered", u.registered},
        {"menuBar", u.menuBar},
        {"menuDatei", u.menuDatei},
        {"menuHilfe", u.menuHilfe},
    };

    QObject *member = members.value(name);
    QVERIFY(member);
    QCOMPARE(member->objectName(), name);
    // The class name must match exactly; a qobject_cast would also accept a derived class.
    QCOMPARE(QByteArray(member->metaObject()->className()), className.toLatin1());
    QVERIFY(member->parent());
    QCOMPARE(member->parent()->objectName(), parentName);

    // The name is unique in the window, so the other parts can find it by name.
    const auto named = w->findChildren<QObject *>(name);
    QCOMPARE(named.size(), 1);
    QCOMPARE(named.first(), member);
}

// Together the rows cover the two by two grid without a gap: two boxes of one cell each in column
// 0 and one box over both rows of column 1, that is 1 + 1 + 2 = 4 cells.
void TestMainWindow::gridCells_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("rowSpan");
    QTest::addColumn<int>("columnSpan");

    QTest::newRow("registered events, top left")
        << "Gregister" << QStringLiteral("Registriert für Ereignisse:") << 0 << 0 << 1 << 1;
    QTest::newRow("command history, bottom left")
        << "Gcommand" << QStringLiteral("Kommando Historie:") << 1 << 0 << 1 << 1;
    QTest::newRow("server events, right, full height")
        << "Gevent" << QStringLiteral("Server Ereignisse:") << 0 << 1 << 2 << 1;
}

void TestMainWindow::gridCells()
{
    QFETCH(QString, box);
    QFETCH(QString, title);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, rowSpan);
    QFETCH(int, columnSpan);

    auto w = quietWindow();
    QGridLayout *grid = ui(*w).gridLayout;
    QCOMPARE(grid->count(), 3);
    QCOMPARE(grid->rowCount(), 2);
    QCOMPARE(grid->columnCount(), 2);

    auto *groupBox = w->findChild<QGroupBox *>(box);
    QVERIFY(groupBox);
    QCOMPARE(groupBox->title(), title);
    const int index = grid->indexOf(groupBox);
    QVERIFY(index >= 0);
    // Start at -1, which is no valid row, column or span here, so a value that was not filled in
    // cannot pass for an expected one.
    int r = -1, c = -1, rs = -1, cs = -1;
    grid->getItemPosition(index, &r, &c, &rs, &cs);
    QCOMPARE(r, row);
    QCOMPARE(c, column);
    QCOMPARE(rs, rowSpan);
    QCOMPARE(cs, columnSpan);
    // No alignment means that the box fills its cell. With the stretch factors at 0 as well, the
    // sizes of rows and columns follow from the widgets' own hints and policies.
    QCOMPARE(grid->itemAt(index)->alignment(), Qt::Alignment());
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(grid->rowStretch(i), 0);
        QCOMPARE(grid->columnStretch(i), 0);
    }

    // Laid out, the areas really sit where their cells are.
    QVERIFY(showActive(*w));
    // Both rectangles are in the coordinates of the central widget, so they compare directly. The
    // columns need not be equally wide, hence 50 pixels of leeway around the middle: at a width of
    // 800 a left box must end before 450 and a right one begin after 350.
    const QRect g = groupBox->geometry();
    const QRect central = ui(*w).centralWidget->rect();
    if (column == 0)
        QVERIFY(g.right() < central.width() / 2 + 50);
    else
        QVERIFY(g.left() > central.width() / 2 - 50);
    // Three quarters of the height are enough to tell a box over two rows from one that has to
    // share the column. The box in row 0 must end above the command box in row 1.
    if (rowSpan == 2)
        QVERIFY(g.height() > central.height() * 3 / 4);
    else if (row == 0)
        QVERIFY(g.bottom() < ui(*w).Gcommand->geometry().top());
}

// The items are listed as the layout counts them. For the two-item column this is also the order
// from top to bottom; for the grid it is the order of insertion and says nothing about the place,
// which gridCells() checks.
void TestMainWindow::layouts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("gridLayout") << "gridLayout"
                                << "centralWidget"
                                << QStringList{"Gcommand", "Gevent", "Gregister"};
    QTest::newRow("verticalLayout: history above run")
        << "verticalLayout"
        << "Gcommand" << QStringList{"history", "run"};
    QTest::newRow("verticalLayout_2") << "verticalLayout_2"
                                      << "Gevent" << QStringList{"events"};
    QTest::newRow("verticalLayout_3") << "verticalLayout_3"
                                      << "Gregister" << QStringList{"registered"};
}

void TestMainWindow::layouts()
{
    QFETCH(QString, name);
    QFETCH(QString, owner);
    QFETCH(QStringList, items);

    auto w = quietWindow();
    auto *layout = w->findChild<QLayout *>(name);
    QVERIFY(layout);
    QVERIFY(layout->parentWidget());
    // Checked in both directions: the layout sits under the widget, and it is the one installed on
    // that widget, not a layout nested in another.
    QCOMPARE(layout->parentWidget()->objectName(), owner);
    QCOMPARE(layout->parentWidget()->layout(), layout);

    // Left, top, right, bottom: the top margin is 4 and the other three are 6.
    QCOMPARE(layout->contentsMargins(), QMargins(6, 4, 6, 6));
    // A grid has two spacings, and its spacing() gives a usable number only if they agree, so each
    // is asked for by itself.
    if (auto *grid = qobject_cast<QGridLayout *>(layout)) {
        QCOMPARE(grid->horizontalSpacing(), 6);
        QCOMPARE(grid->verticalSpacing(), 6);
    } else {
        QCOMPARE(layout->spacing(), 6);
    }

    QStringList found;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        // A spacer or a nested layout has no widget, so this also rules those out, and the lines
        // below may use the pointer.
        QVERIFY(item->widget());
        QCOMPARE(item->alignment(), Qt::Alignment());
        if (auto *box = qobject_cast<QBoxLayout *>(layout))
            QCOMPARE(box->stretch(i), 0);
        found.append(item->widget()->objectName());
    }
    QCOMPARE(found, items);

    if (name == QLatin1String("verticalLayout")) {
        // Laid out, the command line really is under the history.
        QVERIFY(showActive(*w));
        QVERIFY(ui(*w).history->geometry().bottom() < ui(*w).run->geometry().top());
    }
}

// Every font the forms name draws their German texts. A family the system
// lacks ("MS Shell Dlg 2" where Windows' font mapping does not reach Qt, as
// under Wine) is drawn in the application's own font, never in whatever
// family happens to claim Latin letters (a font of mathematical signs has a
// glyph for every letter too, and draws signs).
void TestMainWindow::formFonts()
{
    auto w = quietWindow();
    // The about form is set up on a dialog of its own and never shown, so its fonts can be read
    // without calling the window's slot.
    QDialog about;
    Ui::AboutUI aboutForm;
    aboutForm.setupUi(&about);

    QList<QFont> fonts;
    // findChildren() goes down through all levels but leaves out the window and the dialog
    // themselves; their children's fonts are what gets checked.
    const auto widgets = w->findChildren<QWidget *>() + about.findChildren<QWidget *>();
    for (const QWidget *widget : widgets)
        fonts << widget->font();
    // The about box's rich text names its families itself.
    const QRegularExpression family(QStringLiteral("font-family:'([^']+)'"));
    // Counts the families found in the rich text. If the labels changed so that the pattern
    // matched nothing, the loop would pass without looking at anything; the check that the count
    // is above 0 prevents that.
    int named = 0;
    for (const QLabel *label : about.findChildren<QLabel *>()) {
        auto match = family.globalMatch(label->text());
        while (match.hasNext()) {
            fonts << QFont(match.next().captured(1));
            ++named;
        }
    }
    QVERIFY(named > 0);

    const QString general = QFontInfo(QApplication::font()).family();
    const QString sample = QStringLiteral("Registriert für Ereignisse: ÄÖÜäöüß 0123 (c) Über");
    for (const QFont &font : std::as_const(fonts)) {
        // QFontInfo tells which font is really used, where QFont merely repeats what was asked
        // for. A family the database does not know must end up as the application's font; for a
        // known one, the checks of script, symbols and glyphs below decide.
        const QString drawnIn = QFontInfo(font).family();
        const QString what = QStringLiteral("%1 is drawn in %2").arg(font.family(), drawnIn);
        if (!QFontDatabase::hasFamily(font.family()))
            QVERIFY2(drawnIn == general, qPrintable(what + QStringLiteral(", not in ") + general));
        const auto systems = QFontDatabase::writingSystems(drawnIn);
        QVERIFY2(systems.contains(QFontDatabase::Latin), qPrintable(what + ", not a Latin font"));
        QVERIFY2(!systems.contains(QFontDatabase::Symbol), qPrintable(what + ", a symbol font"));
        // Made from the requested font, so glyphs are looked up the way a widget with this font
        // would. White space is skipped, as it has no picture to miss.
        const QFontMetrics metrics(font);
        for (const QChar c : sample) {
            if (!c.isSpace())
                QVERIFY2(metrics.inFont(c),
                         qPrintable(what + QStringLiteral(": no glyph for '%1'").arg(c)));
        }
    }
}

// The property is a column, so one test covers titles, texts and the tool tip. An ampersand stands
// in the text as stored, where it marks the access key of a menu entry.
void TestMainWindow::formTexts_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("text");

    QTest::newRow("window title") << "FMRemoteUI" << QByteArray("windowTitle")
                                  << QStringLiteral("Polyband Remote Client");
    QTest::newRow("actQuit") << "actQuit" << QByteArray("text") << QStringLiteral("Beenden");
    QTest::newRow("actAbout") << "actAbout" << QByteArray("text") << QStringLiteral("&Über");
    QTest::newRow("actOpen") << "actOpen" << QByteArray("text") << QStringLiteral("&Verbinden...");
    QTest::newRow("actLog") << "actLog" << QByteArray("text")
                            << QStringLiteral("RDS-Log senden...");
    QTest::newRow("actStop") << "actStop" << QByteArray("text")
                             << QStringLiteral("RDS-Log stoppen");
    QTest::newRow("Gcommand") << "Gcommand" << QByteArray("title")
                              << QStringLiteral("Kommando Historie:");
    QTest::newRow("run tool tip") << "run" << QByteArray("toolTip")
                                  << QStringLiteral("Kommando ausführen");
    QTest::newRow("Gevent") << "Gevent" << QByteArray("title")
                            << QStringLiteral("Server Ereignisse:");
    QTest::newRow("Gregister") << "Gregister" << QByteArray("title")
                               << QStringLiteral("Registriert für Ereignisse:");
    QTest::newRow("menuDatei") << "menuDatei" << QByteArray("title") << QStringLiteral("&Datei");
    QTest::newRow("menuHilfe") << "menuHilfe" << QByteArray("title") << QStringLiteral("&Hilfe");
}

void TestMainWindow::formTexts()
{
    QFETCH(QString, object);
    QFETCH(QByteArray, property);
    QFETCH(QString, text);

    // The form on a plain main window: nothing replaces its texts there.
    QMainWindow bare;
    Ui::FMRemoteUI form;
    form.setupUi(&bare);
    // findChild() searches below an object and does not return the object itself, so the row with
    // the window's own name has to pick the window directly. setupUi() gives it that name.
    QObject *target = object == bare.objectName() ? &bare : bare.findChild<QObject *>(object);
    QVERIFY(target);
    QCOMPARE(target->property(property).toString(), text);

    // Drawn in a font that has every character: where no usable font is
    // found, each one is drawn as an empty box. Actions show in menus.
    const auto *widget = qobject_cast<const QWidget *>(target);
    // An action is no widget and has no font of a widget to ask for, so the font the application
    // uses for menus stands in. The ampersand is left out below because a menu does not draw it.
    const QFontMetrics metrics(widget ? widget->font() : QApplication::font("QMenu"));
    for (const QChar c : text) {
        if (!c.isSpace() && c != QLatin1Char('&'))
            QVERIFY2(metrics.inFont(c), qPrintable(QStringLiteral("no glyph for '%1'").arg(c)));
    }

    // The window's own texts, except the title, which the socket's state
    // changes take over.
    if (property != "windowTitle") {
        auto w = quietWindow();
        QObject *own = w->findChild<QObject *>(object);
        QVERIFY(own);
        QCOMPARE(own->property(property).toString(), text);
    }
}

// Shortcuts are written in the portable form, which does not depend on the system's language. The
// about entry has none: an empty text becomes an empty key sequence, and the test then expects 0
// shortcuts instead of 1.
void TestMainWindow::actions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<QString>("icon");

    QTest::newRow("actOpen") << "actOpen"
                             << "Ctrl+O"
                             << ":/icons/connect.png";
    QTest::newRow("actLog") << "actLog"
                            << "Ctrl+R"
                            << ":/icons/up.png";
    QTest::newRow("actStop") << "actStop"
                             << "Ctrl+S"
                             << ":/icons/16stop.png";
    QTest::newRow("actQuit") << "actQuit"
                             << "Ctrl+Q"
                             << ":/icons/close.png";
    QTest::newRow("actAbout") << "actAbout" << QString() << ":/icons/16velmora.png";
}

void TestMainWindow::actions()
{
    QFETCH(QString, name);
    QFETCH(QString, shortcut);
    QFETCH(QString, icon);

    auto w = quietWindow();
    auto *action = w->findChild<QAction *>(name);
    QVERIFY(action);
    QCOMPARE(action->parent(), w.get());
    QCOMPARE(action->shortcut(), QKeySequence(shortcut, QKeySequence::PortableText));
    // shortcut() returns the first one alone, so a second, alternative key would go unnoticed
    // without this count.
    QCOMPARE(action->shortcuts().size(), shortcut.isEmpty() ? 0 : 1);
    // The scope that makes the key work wherever the focus is inside the window; shortcuts() tries
    // it out.
    QCOMPARE(action->shortcutContext(), Qt::WindowShortcut);
    QVERIFY(action->isEnabled());
    QVERIFY(!action->isCheckable());

    // The icon is drawn from its own picture, which is really there.
    const QPixmap pixmap = action->icon().pixmap(QSize(16, 16));
    // An icon made from a missing picture is not an error in itself; it just yields a null pixmap,
    // which shows here.
    QVERIFY2(!pixmap.isNull(), qPrintable(icon));
    QCOMPARE(pixmap.size(), QSize(16, 16));
    const QImage expected(icon);
    QVERIFY(!expected.isNull());
    // Images of different formats do not compare as equal, so both are brought to the same one.
    // Premultiplied, fully transparent pixels lose their hidden colour and cannot make a
    // difference. Sizes count too, so the picture itself must measure 16 by 16.
    QCOMPARE(pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
             expected.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

void TestMainWindow::menus()
{
    auto w = quietWindow();
    Ui::FMRemoteUI &u = ui(*w);

    const QList<QAction *> bar = u.menuBar->actions();
    QCOMPARE(bar.size(), 2);
    QCOMPARE(bar.at(0), u.menuDatei->menuAction());
    QCOMPARE(bar.at(1), u.menuHilfe->menuAction());

    QStringList datei;
    // A separator has no text of its own and is written as "--". It takes index 3, which is why
    // the comparison of the actions below goes from 2 to 4.
    for (QAction *a : u.menuDatei->actions())
        datei.append(a->isSeparator() ? QStringLiteral("--") : a->text());
    QCOMPARE(datei,
             (QStringList{QStringLiteral("&Verbinden..."), QStringLiteral("RDS-Log senden..."),
                          QStringLiteral("RDS-Log stoppen"), QStringLiteral("--"),
                          QStringLiteral("Beenden")}));
    const QList<QAction *> dateiActions = u.menuDatei->actions();
    // Equal texts could come from other actions. Comparing the pointers shows that the menu holds
    // the very actions that carry the shortcuts and the connections.
    QCOMPARE(dateiActions.at(0), u.actOpen);
    QCOMPARE(dateiActions.at(1), u.actLog);
    QCOMPARE(dateiActions.at(2), u.actStop);
    QCOMPARE(dateiActions.at(4), u.actQuit);

    QCOMPARE(u.menuHilfe->actions(), QList<QAction *>{u.actAbout});
}

void TestMainWindow::commandLineSettings()
{
    auto w = quietWindow();
    QLineEdit *run = ui(*w).run;
    // Compared with a fresh line edit and not with a number, so it says that the form leaves Qt's
    // default alone, whatever that is.
    QCOMPARE(run->maxLength(), QLineEdit().maxLength());
    // A validator or an input mask would do more than restrict typing: QLineEdit holds back
    // returnPressed while the text is not acceptable, and the command would not be run.
    QCOMPARE(run->validator(), nullptr);
    QVERIFY(run->inputMask().isEmpty());
    QVERIFY(run->placeholderText().isEmpty());
    QVERIFY(run->text().isEmpty());
    QCOMPARE(run->echoMode(), QLineEdit::Normal);
}

void TestMainWindow::listSettings_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("history") << "history";
    QTest::newRow("registered") << "registered";
}

void TestMainWindow::listSettings()
{
    QFETCH(QString, name);
    auto w = quietWindow();
    auto *list = w->findChild<QListWidget *>(name);
    QVERIFY(list);

    // family() gives the name asked for, not the font drawn, so this holds on systems without that
    // family too; formFonts() looks at what is drawn.
    QCOMPARE(list->font().family(), QStringLiteral("MS Shell Dlg 2"));
    QCOMPARE(list->font().pointSize(), 8);
    QVERIFY(!list->font().bold());
    QVERIFY(!list->font().italic());
    QVERIFY(!list->font().underline());
    QCOMPARE(list->font(), ui(*w).history->font());
    QCOMPARE(list->font(), ui(*w).registered->font());

    QCOMPARE(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(list->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    // Leaves the edit key (F2 on most systems) as the way into an editor, so a double click stays
    // free for the window's own slots and typed letters change nothing. The flags are wrapped
    // because QCOMPARE wants the same type on both sides.
    QCOMPARE(list->editTriggers(),
             QAbstractItemView::EditTriggers(QAbstractItemView::EditKeyPressed));
    QVERIFY(list->alternatingRowColors());
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    // Lets Tab leave the list instead of walking through its items; tabOrder() depends on it.
    QVERIFY(!list->tabKeyNavigation());
}

void TestMainWindow::listEditing_data()
{
    // The same two lists are tested, so the rows are taken from there and a list added there is
    // covered here as well.
    listSettings_data();
}

void TestMainWindow::listEditing()
{
    QFETCH(QString, name);
    auto w = quietWindow();
    auto *list = w->findChild<QListWidget *>(name);
    QVERIFY(list);
    // Only the gestures are under test, not what the window does with them.
    QObject::disconnect(list, nullptr, w.get(), nullptr);

    auto *first = new QListWidgetItem(QStringLiteral("RDS PS POLYBAND"), list);
    auto *second = new QListWidgetItem(QStringLiteral("RDS RT Guten Morgen"), list);
    // Items of a QListWidget are not editable by default, and without this flag F2 would open
    // nothing.
    for (QListWidgetItem *item : {first, second})
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    QVERIFY(showActive(*w));

    // A double click reaches the item but opens no editor.
    QSignalSpy doubleClicked(list, &QListWidget::itemDoubleClicked);
    // In the coordinates of the viewport, so the clicks below go to the viewport and not to the
    // list. It is asked for after showing, when the items have their places.
    const QPoint at = list->visualItemRect(second).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(doubleClicked.size(), 1);
    QCOMPARE(doubleClicked.at(0).at(0).value<QListWidgetItem *>(), second);
    // An editor might open from the event loop a little later, so the test lets it run before
    // stating that there is none.
    QTest::qWait(50);
    QCOMPARE(openEditor(list), nullptr);

    // F2 edits the current item in place.
    list->setCurrentItem(first);
    list->setFocus();
    QTRY_VERIFY(list->hasFocus());
    QTest::keyClick(list, Qt::Key_F2);
    QLineEdit *editor = openEditor(list);
    QVERIFY(editor);
    // Typing waits for the focus to arrive: an editor without it may close or miss the keys.
    // selectAll() makes the typed text replace the old one instead of adding to it.
    QTRY_COMPARE(QApplication::focusWidget(), editor);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("RDS PS NEU"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The editor commits once it has seen the key, from the event loop.
    QTRY_COMPARE(first->text(), QStringLiteral("RDS PS NEU"));
    QTRY_COMPARE(openEditor(list), nullptr);
    QCOMPARE(second->text(), QStringLiteral("RDS RT Guten Morgen"));
}

void TestMainWindow::eventsPane()
{
    auto w = quietWindow();
    QPlainTextEdit *events = ui(*w).events;

    QCOMPARE(events->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(events->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QVERIFY(events->tabChangesFocus());
    QCOMPARE(events->textInteractionFlags(),
             Qt::TextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard));
    // 0 means no limit: the pane itself drops no old lines, however many arrive.
    QCOMPARE(events->maximumBlockCount(), 0);

    const QString shown = QStringLiteral("REG RDS\nFILL 12 OK");
    events->setPlainText(shown);
    QVERIFY(showActive(*w));
    events->setFocus();
    QTRY_VERIFY(events->hasFocus());

    // No typing, deleting, cutting or pasting changes the pane.
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("pasted"));
    // Confirms that the clipboard really took the text; otherwise the Ctrl+V below could leave the
    // pane unchanged merely for having nothing to paste.
    QCOMPARE(clipboard->text(), QStringLiteral("pasted"));
    QTest::keyClicks(events, QStringLiteral("typed"));
    QTest::keyClick(events, Qt::Key_Return);
    QTest::keyClick(events, Qt::Key_Backspace);
    QTest::keyClick(events, Qt::Key_Delete);
    QTest::keyClick(events, Qt::Key_V, Qt::ControlModifier);
    // Selects everything first, so that the cut and the second Delete have something they could
    // remove. The earlier keys were tried with no selection.
    QTest::keyClick(events, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(events, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(events, Qt::Key_Delete);
    QCOMPARE(events->toPlainText(), shown);

    // The keyboard selects, and the selection copies.
    QTest::keyClick(events, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(events, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(events->textCursor().selectedText(), QStringLiteral("REG RDS"));
    QTest::keyClick(events, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("REG RDS"));

    // The mouse selects too (starting outside the old selection, where a
    // press would begin a drag instead).
    QTest::keyClick(events, Qt::Key_End, Qt::ControlModifier);
    QVERIFY(!events->textCursor().hasSelection());
    // The cursor rectangle of the first block gives the height of the first line in viewport
    // coordinates. One pixel to its right is still before the middle of the first letter, so the
    // press sets the cursor in front of it; the drag ends close to the right edge, past the end of
    // the text, and so takes in the whole line.
    const QRect first = events->cursorRect(QTextCursor(events->document()->firstBlock()));
    const QPoint from(first.left() + 1, first.center().y());
    QTest::mousePress(events->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(events->viewport(), QPoint(events->viewport()->width() - 5, from.y()));
    QTest::mouseRelease(events->viewport(), Qt::LeftButton, {},
                        QPoint(events->viewport()->width() - 5, from.y()));
    QCOMPARE(events->textCursor().selectedText(), QStringLiteral("REG RDS"));

    // Tab moves the focus on and inserts nothing.
    QTest::keyClick(events, Qt::Key_Tab);
    QTRY_VERIFY(!events->hasFocus());
    // The focus must have moved to another widget, not merely have been lost.
    QVERIFY(QApplication::focusWidget());
    QCOMPARE(events->toPlainText(), shown);
}

void TestMainWindow::tabOrder()
{
    auto w = quietWindow();
    Ui::FMRemoteUI &u = ui(*w);
    QVERIFY(showActive(*w));

    u.registered->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), u.registered);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), u.history);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), u.run);

    // Shift+Tab reaches a widget as the key Backtab with Shift held, so it is sent in that form.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), u.history);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), u.registered);
}

void TestMainWindow::shortcuts_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("focus");

    // Four keys times five places for the focus make 20 rows. The empty name stands for a window
    // in which no widget has the focus.
    const struct
    {
        Qt::Key key;
        const char *action;
    } keys[] = {{Qt::Key_O, "actOpen"},
                {Qt::Key_R, "actLog"},
                {Qt::Key_S, "actStop"},
                {Qt::Key_Q, "actQuit"}};
    for (const auto &k : keys) {
        for (const char *focus : {"registered", "history", "run", "events", ""}) {
            QTest::addRow("%s, focus on %s", k.action, *focus ? focus : "the window")
                << int(k.key) << QString::fromLatin1(k.action) << QString::fromLatin1(focus);
        }
    }
}

void TestMainWindow::shortcuts()
{
    QFETCH(int, key);
    QFETCH(QString, action);
    QFETCH(QString, focus);

    auto w = quietWindow();
    Ui::FMRemoteUI &u = ui(*w);
    // Only the delivery of the shortcut is under test: the dialogs behind
    // these actions are kept out of the way.
    for (QAction *a : {u.actOpen, u.actLog, u.actStop, u.actAbout})
        QObject::disconnect(a, nullptr, w.get(), nullptr);

    // Gives both lists and the pane some content, so the keys are tried on widgets that have
    // something they could act on themselves.
    u.history->addItem(QStringLiteral("RDS PS POLYBAND"));
    u.registered->addItem(QStringLiteral("RDS"));
    u.events->setPlainText(QStringLiteral("REG RDS"));
    QVERIFY(showActive(*w));

    QWidget *target = w.get();
    if (!focus.isEmpty()) {
        target = w->findChild<QWidget *>(focus);
        QVERIFY(target);
        target->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), target);
    } else {
        // Showing the window may have given a widget the focus. It is taken away, and the key then
        // goes to the window itself.
        if (QWidget *f = QApplication::focusWidget())
            f->clearFocus();
        QTRY_COMPARE(QApplication::focusWidget(), nullptr);
    }

    auto *wanted = w->findChild<QAction *>(action);
    QVERIFY(wanted);
    // A spy cannot be copied, and a QList needs elements that can, hence the shared pointers.
    QList<std::shared_ptr<QSignalSpy>> spies;
    for (QAction *a : {u.actOpen, u.actLog, u.actStop, u.actQuit, u.actAbout})
        spies.append(std::make_shared<QSignalSpy>(a, &QAction::triggered));

    QTest::keyClick(target, Qt::Key(key), Qt::ControlModifier);

    // The same order as in the loop that made the spies, because the two are matched by index. The
    // wanted action must fire exactly once and the others not at all; a key claimed by two actions
    // would trigger neither, and the count of 0 would show it.
    const QList<QAction *> all = {u.actOpen, u.actLog, u.actStop, u.actQuit, u.actAbout};
    for (int i = 0; i < all.size(); ++i)
        QCOMPARE(spies.at(i)->size(), all.at(i) == wanted ? 1 : 0);

    // Quitting was left connected above, so its key closes the window for real; after the other
    // three the window must still be there.
    if (wanted == u.actQuit)
        QTRY_VERIFY(!w->isVisible());
    else
        QVERIFY(w->isVisible());
}

void TestMainWindow::wiring_data()
{
    QTest::addColumn<int>("wire");
    const char *names[] = {
        "1 actQuit triggered -> close",
        "2 actAbout triggered -> about",
        "3 actOpen triggered -> onConnect",
        "4 actStop triggered -> onLogStop",
        "5 actLog triggered -> onLogFile",
        "6 run returnPressed -> runCommand",
        "7 history itemDoubleClicked -> runHistory",
        "8 history itemActivated -> runHistory",
        "9 registered itemDoubleClicked -> unregister",
        "10 socket readyRead -> tcpReady",
        "11 socket errorOccurred -> tcpError",
        "12 socket stateChanged -> tcpState",
        "13 timer timeout -> timeout",
    };
    // Catches a name or a connection added on one side alone. It cannot notice two entries in a
    // different order, which would put the wrong name on a result.
    QCOMPARE(int(std::size(names)), int(wires().size()));
    for (int i = 0; i < int(std::size(names)); ++i)
        QTest::newRow(names[i]) << i;
}

void TestMainWindow::wiring()
{
    QFETCH(int, wire);
    // A copy, because the list is a temporary that ends with this statement.
    const Wire w = wires().at(wire);

    auto window = quietWindow();
    QObject *sender = w.sender(*window);
    QVERIFY(sender);

    // One disconnect() cuts every connection of this signal to this slot, so a connection made
    // twice would lower the count by 2 and fail the comparison below. Receivers other than the
    // window stay in both counts and cancel out.
    const int before = ReceiverCount::of(sender, w.signal);
    // The connection exists with exactly this slot of the window...
    QVERIFY(w.cut(*window));
    // ...once...
    QCOMPARE(ReceiverCount::of(sender, w.signal), before - 1);
    // ...and this signal reaches no other slot of the window.
    QVERIFY(!QObject::disconnect(sender, w.signal, window.get(), nullptr));
}

void TestMainWindow::noOtherWiring()
{
    auto w = quietWindow();
    // Cuts the known connections and demands that each was there, so that what remains afterwards
    // can only be an unexpected one.
    for (const Wire &wire : wires())
        QVERIFY(wire.cut(*w));
    // The one internal connection: the timer that works off a backlog of
    // received lines in slices.
    QVERIFY(QObject::disconnect(FMRemoteProbe::drainTimer(*w), &QTimer::timeout, w.get(), nullptr));

    // With those cut, nothing the window owns signals the window any
    // more: neither the form nor the by-name pass made other connections.
    QList<QObject *> senders = w->findChildren<QObject *>();
    senders.prepend(w.get());
    for (QObject *sender : senders) {
        QVERIFY2(!QObject::disconnect(sender, nullptr, w.get(), nullptr),
                 qPrintable(QStringLiteral("%1 (%2)").arg(sender->objectName(),
                                                          sender->metaObject()->className())));
    }
}

void TestMainWindow::closeWhileConnected()
{
    // Declared first, so the server outlives the window and can watch the connection end.
    LoopbackServer server;
    auto *w = new FMRemote;
    QTcpSocket *socket = FMRemoteProbe::socket(*w);
    // Ends the attempt at the default port before the socket is pointed at the port of the test's
    // own server; a socket that is still connecting cannot start another connection.
    socket->abort();
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), server.port());
    QVERIFY(server.waitForClient());
    QTRY_COMPARE(socket->state(), QAbstractSocket::ConnectedState);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));

    // Watch the socket's own farewell, which comes while the window is being
    // torn down.
    QList<QAbstractSocket::SocketState> farewell;
    // The lambda is tied to the socket alone. It therefore still runs when the window's own part
    // has been destroyed and the socket, as a child, is being deleted. The list it fills lives
    // until the end of the test, longer than the socket.
    QObject::connect(socket, &QTcpSocket::stateChanged,
                     [&farewell](QAbstractSocket::SocketState s) { farewell.append(s); });

    {
        // A block of its own, so the counter is in place for just the deletion and the former
        // handler is back right after it.
        DebugMessageCounter messages(destructorMessage);
        delete w;
        QCOMPARE(messages.count(), 1);
    }
    QVERIFY(farewell.contains(QAbstractSocket::UnconnectedState));

    // The server sees the connection end, and nothing was sent on the way out.
    QTRY_VERIFY(!server.client() || server.client()->state() != QAbstractSocket::ConnectedState);
    QVERIFY(server.received.isEmpty());
}

void TestMainWindow::destructorMessageOnce()
{
    DebugMessageCounter messages(destructorMessage);
    {
        FMRemote first;
        FMRemoteProbe::socket(first)->abort();
        // Building and aborting prints nothing. The inner window dies first and brings the count
        // to 1, the outer one then to 2, so each window prints once and neither prints for the
        // other.
        QCOMPARE(messages.count(), 0);
        {
            FMRemote second;
            FMRemoteProbe::socket(second)->abort();
        }
        QCOMPARE(messages.count(), 1);
    }
    QCOMPARE(messages.count(), 2);
}

void TestMainWindow::closingEndsEventLoop_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("menu entry Beenden") << "menu";
    QTest::newRow("Ctrl+Q") << "key";
    QTest::newRow("frame close button") << "frame";
}

void TestMainWindow::closingEndsEventLoop()
{
    QFETCH(QString, how);
    QApplication::setQuitOnLastWindowClosed(true);

    auto w = quietWindow();
    Ui::FMRemoteUI &u = ui(*w);
    // Turns null by itself if the window is deleted, which the unique_ptr would not notice.
    QPointer<FMRemote> alive(w.get());
    QVERIFY(showActive(*w));

    // Delayed until exec() runs: closing the last window before that would ask a loop to quit that
    // has not started, and exec() would then go on waiting.
    QTimer::singleShot(0, w.get(), [&]() {
        if (how == QLatin1String("menu")) {
            u.actQuit->trigger();
        } else if (how == QLatin1String("key")) {
            u.registered->setFocus();
            QTest::keyClick(u.registered, Qt::Key_Q, Qt::ControlModifier);
        } else {
            // What the frame's close button makes the window system deliver.
            QCloseEvent close;
            // Sent to the native window's object and not to the widget, so that closing takes the
            // same way from there to the widget as a click on the frame.
            QApplication::sendEvent(w->windowHandle(), &close);
        }
    });
    // Ends the loop with 99 if closing does not, so the test fails on the result instead of
    // hanging. A loop that ends because its last window closed returns 0.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, []() { QCoreApplication::exit(99); });
    guard.start(WaitTimeoutMs);

    // Declared after the window, yet still alive at w.reset() below, which is where the message
    // has to be counted: 0 after closing, 1 after the owner lets go.
    DebugMessageCounter messages(destructorMessage);
    const int result = QApplication::exec();
    guard.stop();
    QCOMPARE(result, 0);
    QVERIFY(!w->isVisible());
    // The window does not delete itself: it dies when its owner lets go.
    QVERIFY(alive);
    QCOMPARE(messages.count(), 0);
    w.reset();
    QCOMPARE(messages.count(), 1);
}

// Creates the QApplication before the tests run; widgets cannot exist without it. The .moc include
// below is needed because the test class with Q_OBJECT is declared in a source file, not in a
// header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
