// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include <QByteArray>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>

#include "fmremote.h"
#include "waits.h"

class QFile;

// Reaches into FMRemote for what a test must see or do that no widget shows.
class FMRemoteProbe
{
public:
    static Ui::FMRemoteUI &ui(FMRemote &w) { return w.ui; }
    static QString host(const FMRemote &w) { return w.host; }
    static quint32 port(const FMRemote &w) { return w.port; }
    static QTcpSocket *socket(const FMRemote &w) { return w.socket; }
    static QTimer *timer(const FMRemote &w) { return w.timer; }
    static QTimer *drainTimer(const FMRemote &w) { return w.drainTimer; }
    static QFile *logFile(const FMRemote &w) { return w.logFile; }
    static QString logPath(const FMRemote &w) { return w.logPath; }
    static qint32 fillLevel(const FMRemote &w) { return w.fillLevel; }
    static void setFillLevel(FMRemote &w, qint32 level) { w.fillLevel = level; }
    static qint32 rxLength(const FMRemote &w) { return w.rxLength; }

    // What the window does with a line it sends or receives. The text rules
    // themselves (the line cutter, the reply rule, separator neutralising)
    // are ConsoleLines' and are tested without a window.
    static void sendLine(FMRemote &w, const QString &line) { w.sendLine(line); }
    static void handleLine(FMRemote &w, const QString &line) { w.handleLine(line); }

    // The protected slots, as the signals would call them.
    static void about(FMRemote &w) { w.about(); }
    static void onConnect(FMRemote &w) { w.onConnect(); }
    static void onLogStop(FMRemote &w) { w.onLogStop(); }
    static void onLogFile(FMRemote &w) { w.onLogFile(); }
    static void runCommand(FMRemote &w) { w.runCommand(); }
    static void runHistory(FMRemote &w, QListWidgetItem *item) { w.runHistory(item); }
    static void unregister(FMRemote &w, QListWidgetItem *item) { w.unregister(item); }
    static void timeout(FMRemote &w) { w.timeout(); }
    static void tcpError(FMRemote &w, QAbstractSocket::SocketError error) { w.tcpError(error); }

    // Text of the events pane once everything received has been shown, one
    // line per paragraph, exactly as received.
    static QString eventsText(FMRemote &w);

    // ---- The receive path without a socket (used by the fuzzer) ----------
    static bool receive(FMRemote &w, QIODevice *source, int budget)
    {
        return w.receive(source, budget);
    }
    static void showPending(FMRemote &w) { w.showPending(); }
    static const QString &pendingEvents(const FMRemote &w) { return w.pendingEvents; }
    static int pendingLines(const FMRemote &w) { return w.pendingLines; }
    static const char *rxBuffer(const FMRemote &w) { return w.rxBuffer; }
    static void setPort(FMRemote &w, quint32 port) { w.port = port; }
    // Forgets a partial line, as accepting the connection dialog does.
    static void forgetPartialLine(FMRemote &w) { w.forgetPartialLine(); }
    // Back to the receive state of a new window, with every byte of the
    // receive buffer set to fill, and nothing waiting for the pane.
    static void resetReceive(FMRemote &w, char fill)
    {
        forgetPartialLine(w);
        std::fill(std::begin(w.rxBuffer), std::end(w.rxBuffer), fill);
        w.pendingEvents.resize(0);
        w.pendingLines = 0;
    }
};

// Runs fn on the next modal widget (dialog, message box, file dialog) that
// opens, as soon as it is the active modal widget. Use it before the call
// that opens the dialog; the call then returns once fn has closed it.
// With a class name, only a modal widget that inherits it is taken. If none
// comes in time, whatever modal widget is open is rejected so that the test
// fails instead of hanging.
void onNextModal(std::function<void(QWidget *)> fn, const char *className = nullptr,
                 int timeoutMs = WaitTimeoutMs);

// Every message box that opens while one of these lives is recorded and
// closed with its Ok button, unless onNextModal got to it first. A window
// under test reports the refused default connection this way, for example.
class MessageBoxCatcher : public QObject
{
    Q_OBJECT
public:
    struct Box
    {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
        Qt::TextFormat textFormat;
    };

    explicit MessageBoxCatcher(QObject *parent = nullptr);
    QList<Box> boxes;
    void clear() { boxes.clear(); }

private:
    void poll();
    QTimer pollTimer;
};

// A loopback server for one client at a time, standing in for the
// Polyband server. It records what the client sends.
class LoopbackServer : public QObject
{
    Q_OBJECT
public:
    enum Kind { CommandPort, DataPort };

    explicit LoopbackServer(Kind kind = CommandPort, QObject *parent = nullptr);

    quint16 port() const { return server.serverPort(); }
    QTcpSocket *client() const { return current; }
    int connections() const { return accepted; }

    // Waits until a client (a new one, when count > connections so far) is there.
    bool waitForClient(int count = 1, int timeoutMs = WaitTimeoutMs);
    // Writes and waits until the bytes have left the server's socket. The
    // event loop does not run meanwhile.
    void write(const QByteArray &bytes);
    // Closes the current client connection from the server's side.
    void dropClient();

    // All bytes received from the client, over every connection.
    QByteArray received;
    // The complete CR LF lines received so far, without terminators.
    QList<QByteArray> lines() const;
    void clearReceived() { received.clear(); }

    // A free loopback port of the given kind, not bound afterwards.
    static quint16 freePort(Kind kind);

private:
    QTcpServer server;
    QPointer<QTcpSocket> current;
    int accepted = 0;
};

// For test tables with a column of server kinds.
Q_DECLARE_METATYPE(LoopbackServer::Kind)

// A few ticks of the 60 ms playback clock: long enough to see that nothing
// is sent, never used to wait for something that must happen.
constexpr int FewTicksMs = 300;

// The message box texts for a connection the server's host refused, and
// for a host name that does not resolve.
inline const QString RefusedText = QStringLiteral(
    "The connection was refused by the peer. Make sure the Polyband Server\n"
    "is running and that the host name and port settings are correct.");
inline const QString HostNotFoundText = QStringLiteral(
    "The host was not found. Please check the host name and port settings.");

// Runs the event loop until pred holds or timeoutMs have passed, looking
// every pollMs. Also for use inside a modal dialog's handler, where the
// QTRY macros cannot return.
bool spinUntil(const std::function<bool()> &pred, int timeoutMs = WaitTimeoutMs, int pollMs = 5);

// For a helper that says whether a step of a test came about instead of
// failing the test itself, so that the test function can stop there with
// QVERIFY(helper(...)): `done`, with a warning that names the step when it
// did not.
bool reached(bool done, const char *step);

// Connects the window to host:port through its own connection dialog, the
// way the operator does it, and returns once the dialog has closed.
void connectThroughDialog(FMRemote &w, const QString &host, quint16 port);

// Waits until the window's connection attempt at start-up has run its course
// (normally refused: nothing listens on the default port) and no modal
// widget is open any more, then forgets the message boxes caught so far.
// Returns false if that does not happen in time.
bool settleStartup(FMRemote &w, MessageBoxCatcher &catcher, int timeoutMs = WaitTimeoutMs);

// Waits until everything the server sent has been read by the window's
// socket and handled: nothing left in the kernel's receive queue of the
// client, nothing unread in the socket.
bool waitUntilConsumed(FMRemote &w, int timeoutMs = WaitTimeoutMs);

// Holds the window's receive path from its making until release(), as a
// machine too busy to get to it would: what arrives stays in the window's
// socket (as much as its read buffer takes, the rest in the system), and a
// backlog being worked off waits between two slices; the event loop, the
// playback clock and the dialogs go on. While it holds, the window counts
// received data as waiting, so the playback holds as for any backlog. A test
// that must act while received lines are still waiting takes one instead of
// counting on the machine to be slow enough.
class ReceiveHold
{
public:
    explicit ReceiveHold(FMRemote &w);
    ~ReceiveHold() { release(); }
    ReceiveHold(const ReceiveHold &) = delete;
    ReceiveHold &operator=(const ReceiveHold &) = delete;
    // The next slice is due at once.
    void release();

private:
    QPointer<QTimer> slices;
    int interval = 0;
    bool held = true;
};

// ---------------------------------------------------------------------------
// Console and log playback helpers.

class QFileDialog;
class QListWidget;
class QListWidgetItem;

// Runs fn on the next file dialog that opens modally, once it is the active
// window with the focus in its file name field, as the operator finds it.
// fn must close it.
void onNextFileDialog(std::function<void(QFileDialog *)> fn, int timeoutMs = WaitTimeoutMs);

// Types path into the file name field of an open file dialog and accepts
// it, as the Open button does. A dialog that does not close on it is
// rejected with a warning, so that the test fails instead of hanging.
void acceptFile(QFileDialog *dialog, const QString &path);

// Chooses path in the window's RDS log file dialog (action actLog), the way
// the operator does it, and returns once the slot has returned.
void chooseLogFile(FMRemote &w, const QString &path);

// Opens the RDS log file dialog and cancels it.
void cancelLogFile(FMRemote &w);

// Runs fn once, as soon as the server has received `count` complete lines
// in all, from inside the read that brought them. The window's next
// playback tick may come at any time after: a test that must act between
// two ticks holds the clock (ClockHold, afterTickReading).
void whenLinesReceived(LoopbackServer &server, int count, std::function<void()> fn);

// Runs fn once, right after the first tick of the window's playback clock
// that leaves its log read up to `position` or beyond, once the window's own
// work for that tick is done.
void afterTickReading(FMRemote &w, qint64 position, std::function<void()> fn);

// While held, the window's playback clock runs on but its ticks do nothing,
// as if each came late on a busy machine: a test holds it right after a
// tick (afterTickReading) to act on the server's side between two ticks,
// however long that takes. Released when it ends.
class ClockHold : public QObject
{
public:
    explicit ClockHold(FMRemote &w);
    ~ClockHold() override { release(); }
    void hold();
    void release();
    bool holding() const { return held; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QTimer> clock;
    bool held = false;
};

// How many lines of `log` are read up to `position`, and where the first
// `count` of them end: for telling from the window's log position what its
// ticks have sent.
int linesRead(const QByteArray &log, qint64 position);
qint64 endOfLines(const QByteArray &log, int count);

// Double-clicks an entry of a list as a mouse would: a click, then a double
// click, both on the entry's centre in the viewport.
void doubleClickItem(QListWidget *list, QListWidgetItem *item);

// Writes content to the file name in dir and returns its path. A test that
// cannot write its own fixture stops at once.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content);

// Lines "<prefix>1" to "<prefix><count>", each ended by LF: a log to play.
QByteArray numberedLog(const char *prefix, int count);
// The lines "<prefix><from>" to "<prefix><to>" as the server receives them.
QList<QByteArray> numbered(const char *prefix, int from, int to);

// ---------------------------------------------------------------------------
// The window under test, end to end.

// A window with the message boxes it opens caught and a directory for its
// fixture files. A test class makes one in init() for every test function
// and drops it in cleanup().
struct Rig
{
    MessageBoxCatcher catcher;
    FMRemote window;
    QTemporaryDir dir;

    QTcpSocket *socket() const { return FMRemoteProbe::socket(window); }
    QAbstractSocket::SocketState state() const { return socket()->state(); }
    QTimer *timer() const { return FMRemoteProbe::timer(window); }
    QFile *logFile() const { return FMRemoteProbe::logFile(window); }
    Ui::FMRemoteUI &ui() { return FMRemoteProbe::ui(window); }
    int boxes() const { return int(catcher.boxes.size()); }
    qint32 fillLevel() const { return FMRemoteProbe::fillLevel(window); }

    // The lines of the events pane once everything received has been shown.
    QStringList paneLines();
    // Writes a fixture file into dir and returns its path.
    QString writeFile(const QString &name, const QByteArray &content);

    enum Showing { Hidden, Shown };
    // Shows the window (Shown) and waits until it is exposed, then waits out
    // its start-up connection attempt on the default server (normally
    // refused: nothing listens there) and forgets that box, so that
    // boxes() counts only what the test brings about. Returns whether all
    // of that came about.
    bool start(Showing showing);
    // Connects through the dialog, as the operator does, and waits until the
    // window shows the connection (and, given the server, until that server
    // has the new client). Returns whether it came about: a test goes on
    // with QVERIFY(rig->connectTo(...)).
    bool connectTo(quint16 port);
    bool connectTo(LoopbackServer &server);
};

// A QtTest class whose every test function starts with a fresh rig, made
// and started in init() and dropped in cleanup(). Given a server kind, the
// window is also connected to a loopback server of that kind of its own
// (`server`); a test class can choose another kind, or none, for some of
// its functions (serverFor). A fixture that cannot be set up fails in
// init(), and QtTest then skips the function.
class RigTest : public QObject
{
    Q_OBJECT

protected:
    explicit RigTest(Rig::Showing shown) : showing(shown) {}
    RigTest(Rig::Showing shown, LoopbackServer::Kind kind)
        : showing(shown), withServer(true), serverKind(kind)
    {
    }

    // Whether the test function of that name gets a server, and of which
    // kind: the one given to the constructor unless overridden.
    struct ServerChoice
    {
        bool wanted;
        LoopbackServer::Kind kind;
    };
    virtual ServerChoice serverFor(const char *testFunction) const;

    std::unique_ptr<Rig> rig;
    std::unique_ptr<LoopbackServer> server;

private slots:
    void init();
    void cleanup();

private:
    const Rig::Showing showing;
    const bool withServer = false;
    const LoopbackServer::Kind serverKind = LoopbackServer::CommandPort;
};

#endif // TESTSUPPORT_H
