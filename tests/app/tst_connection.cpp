// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Connection lifecycle of the main window: connecting, losing the server,
// error reports, and what accepting or cancelling the connection dialog does.

#include <QtTest>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkProxy>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

#include "fmconnect.h"
#include "fmremote.h"
#include "testsupport.h"

namespace {

const QString Base = QStringLiteral("Polyband Client v0.3");
const QString LoopbackTitle = QStringLiteral("Polyband Client v0.3 - 127.0.0.1");
const QString BoxTitle = QStringLiteral("Polyband Client");

enum class Close { CancelButton, Escape, CloseWindow };

QStringList texts(const QListWidget *list)
{
    QStringList out;
    for (int row = 0; row < list->count(); ++row)
        out << list->item(row)->text();
    return out;
}

// What the next opening of the connection dialog shows; the dialog is cancelled.
struct Prefill
{
    QString host;
    int port = -1;
};

Prefill dialogPrefill(FMRemote &w)
{
    Prefill seen;
    onNextModal([&seen](QWidget *modal) {
        if (auto *dialog = qobject_cast<FMConnect *>(modal)) {
            seen.host = dialog->ui.host->text();
            seen.port = dialog->ui.port->value();
        }
        modal->close();
    });
    FMRemoteProbe::onConnect(w);
    return seen;
}

} // namespace

Q_DECLARE_METATYPE(Close)

class TestConnection : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectShowsPeerAddress_data();
    void connectShowsPeerAddress();
    void serverCloseIsQuietAndFinal();
    void refusedReportedOnce_data();
    void refusedReportedOnce();
    void hostNotFound_data();
    void hostNotFound();
    void otherErrorShowsSocketText();
    void connectionTimesOut();
    void errorCodes_data();
    void errorCodes();
    void acceptReconnectsAndEmptiesList();
    void reconnectionInTheMiddleOfABatchClearsTheList();
    void backlogOfOldConnectionKeepsItsPort_data();
    void backlogOfOldConnectionKeepsItsPort();
    void cancelChangesNothing_data();
    void cancelChangesNothing();
    void dialogShowsCurrentServer();
    void timerFollowsPort_data();
    void timerFollowsPort();

private:
    QAbstractSocket::SocketState state() const { return FMRemoteProbe::socket(*window)->state(); }
    Ui::FMRemoteUI &ui() { return FMRemoteProbe::ui(*window); }

    // The catcher comes first: it must outlive the window's message boxes.
    std::unique_ptr<MessageBoxCatcher> boxes;
    std::unique_ptr<FMRemote> window;
};

// Every test starts from a shown window whose start-up attempt to
// the default server has run its course (normally refused: nothing listens).
void TestConnection::init()
{
    boxes = std::make_unique<MessageBoxCatcher>();
    window = std::make_unique<FMRemote>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY(state() == QAbstractSocket::UnconnectedState
                || state() == QAbstractSocket::ConnectedState);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    boxes->clear();
}

void TestConnection::cleanup()
{
    window.reset();
    boxes.reset();
}

void TestConnection::connectShowsPeerAddress_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("address") << QStringLiteral("127.0.0.1");
    QTest::newRow("name localhost") << QStringLiteral("localhost");
}

void TestConnection::connectShowsPeerAddress()
{
    QFETCH(QString, host);
    LoopbackServer server;
    QVERIFY(server.port() != 0);

    // Focus elsewhere first, so that the connection has to move it. The
    // window need not be active: its focus widget is what it will give the
    // keyboard to.
    ui().history->setFocus();
    QCOMPARE(window->focusWidget(), ui().history);

    connectThroughDialog(*window, host, server.port());
    QCOMPARE(window->windowTitle(), Base);
    QVERIFY(!ui().run->isEnabled());

    QVERIFY(server.waitForClient());
    QTRY_COMPARE(state(), QAbstractSocket::ConnectedState);
    QCOMPARE(window->windowTitle(), LoopbackTitle);
    QVERIFY(ui().run->isEnabled());
    QCOMPARE(window->focusWidget(), ui().run);
    QCOMPARE(FMRemoteProbe::host(*window), host);
    QCOMPARE(FMRemoteProbe::port(*window), quint32(server.port()));
    QVERIFY(boxes->boxes.isEmpty());
}

void TestConnection::serverCloseIsQuietAndFinal()
{
    LoopbackServer server;
    connectThroughDialog(*window, QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(server.waitForClient());
    QTRY_COMPARE(state(), QAbstractSocket::ConnectedState);
    server.write("REG ok: RDS\r\nREG ok: TA\r\n");
    QTRY_COMPARE(ui().registered->count(), 2);

    QSignalSpy errors(FMRemoteProbe::socket(*window), &QAbstractSocket::errorOccurred);
    server.dropClient();
    QTRY_COMPARE(state(), QAbstractSocket::UnconnectedState);
    // The socket did report the closing; the window just says nothing about it.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).value<QAbstractSocket::SocketError>(),
             QAbstractSocket::RemoteHostClosedError);
    QCOMPARE(window->windowTitle(), Base);
    QVERIFY(!ui().run->isEnabled());

    // No reconnection on its own: the server stays at one connection.
    QTest::qWait(300);
    QCOMPARE(server.connections(), 1);
    QCOMPARE(state(), QAbstractSocket::UnconnectedState);
    QVERIFY(boxes->boxes.isEmpty());
    QCOMPARE(texts(ui().registered), QStringList({"RDS", "TA"}));

    // The window stays usable: the operator can connect again.
    LoopbackServer next;
    connectThroughDialog(*window, QStringLiteral("127.0.0.1"), next.port());
    QVERIFY(next.waitForClient());
    QTRY_COMPARE(window->windowTitle(), LoopbackTitle);
    QVERIFY(ui().run->isEnabled());
    QCOMPARE(server.connections(), 1);
}

void TestConnection::refusedReportedOnce_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("address") << QStringLiteral("127.0.0.1");
    QTest::newRow("name localhost") << QStringLiteral("localhost");
}

void TestConnection::refusedReportedOnce()
{
    QFETCH(QString, host);
    const quint16 port = LoopbackServer::freePort(LoopbackServer::CommandPort);
    connectThroughDialog(*window, host, port);

    QTRY_COMPARE(boxes->boxes.size(), 1);
    QTRY_COMPARE(state(), QAbstractSocket::UnconnectedState);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(boxes->boxes.size(), 1);

    const MessageBoxCatcher::Box box = boxes->boxes.first();
    QCOMPARE(box.title, BoxTitle);
    QCOMPARE(box.text, RefusedText);
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(window->windowTitle(), Base);
    QVERIFY(!ui().run->isEnabled());

    // A later connection works.
    LoopbackServer server;
    connectThroughDialog(*window, host, server.port());
    QVERIFY(server.waitForClient());
    QTRY_COMPARE(window->windowTitle(), LoopbackTitle);
    QCOMPARE(boxes->boxes.size(), 1);
}

void TestConnection::hostNotFound_data()
{
    // Both names fail before any name server is asked.
    QTest::addColumn<QString>("host");
    QTest::newRow("name with blanks") << QStringLiteral("no such host.invalid");
    QTest::newRow("host of blanks") << QStringLiteral("   ");
}

void TestConnection::hostNotFound()
{
    QFETCH(QString, host);
    connectThroughDialog(*window, host, LoopbackServer::freePort(LoopbackServer::CommandPort));
    // Taken as typed: a host of blanks is not empty and is not trimmed.
    QCOMPARE(FMRemoteProbe::host(*window), host);

    QTRY_COMPARE(boxes->boxes.size(), 1);
    QTRY_COMPARE(state(), QAbstractSocket::UnconnectedState);
    QCoreApplication::processEvents();
    QCOMPARE(boxes->boxes.size(), 1);
    const MessageBoxCatcher::Box box = boxes->boxes.first();
    QCOMPARE(box.title, BoxTitle);
    QCOMPARE(box.text, HostNotFoundText);
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(window->windowTitle(), Base);
    QVERIFY(!ui().run->isEnabled());
}

// A real error that is neither a refusal nor an unknown host: the socket
// goes through a proxy on loopback where nothing listens.
void TestConnection::otherErrorShowsSocketText()
{
    QTcpSocket *socket = FMRemoteProbe::socket(*window);
    socket->setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"),
                                   LoopbackServer::freePort(LoopbackServer::CommandPort)));
    LoopbackServer server;
    connectThroughDialog(*window, QStringLiteral("127.0.0.1"), server.port());

    QTRY_COMPARE(boxes->boxes.size(), 1);
    QCOMPARE(socket->error(), QAbstractSocket::ProxyConnectionRefusedError);
    QVERIFY(!socket->errorString().isEmpty());
    const MessageBoxCatcher::Box box = boxes->boxes.first();
    QCOMPARE(box.title, BoxTitle);
    QCOMPARE(box.text, QStringLiteral("The following error occurred: ") + socket->errorString()
                           + QLatin1Char('.'));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(server.connections(), 0);
}

// A connection that never comes about: the server's queue of waiting
// connections is full (one, taken by another client; the server accepts
// none), so the system drops the console's attempts until the socket gives
// up (about a minute with Qt 6.4) and reports the time-out in its own words.
void TestConnection::connectionTimesOut()
{
    QTcpServer server;
    server.setListenBacklogSize(0);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    server.pauseAccepting();
    QTcpSocket queued;
    queued.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(queued.waitForConnected(WaitTimeoutMs));

    QTcpSocket *socket = FMRemoteProbe::socket(*window);
    connectThroughDialog(*window, QStringLiteral("127.0.0.1"), server.serverPort());
    QTRY_COMPARE_WITH_TIMEOUT(boxes->boxes.size(), 1, 150000);
    QCOMPARE(socket->error(), QAbstractSocket::SocketTimeoutError);
    const MessageBoxCatcher::Box box = boxes->boxes.first();
    QCOMPARE(box.title, BoxTitle);
    QCOMPARE(box.text, QStringLiteral("The following error occurred: Connection timed out."));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(window->windowTitle(), Base);
    QVERIFY(!ui().run->isEnabled());
}

// The report for each kind of error code, as the socket's signal would deliver it.
void TestConnection::errorCodes_data()
{
    QTest::addColumn<QAbstractSocket::SocketError>("code");
    QTest::addColumn<QString>("text"); // empty: no box; "%1": the socket's own description

    QTest::newRow("refused") << QAbstractSocket::ConnectionRefusedError << RefusedText;
    QTest::newRow("host not found") << QAbstractSocket::HostNotFoundError << HostNotFoundText;
    QTest::newRow("closed by server") << QAbstractSocket::RemoteHostClosedError << QString();
    QTest::newRow("timeout") << QAbstractSocket::SocketTimeoutError << QStringLiteral("%1");
    QTest::newRow("network") << QAbstractSocket::NetworkError << QStringLiteral("%1");
    QTest::newRow("unknown") << QAbstractSocket::UnknownSocketError << QStringLiteral("%1");
}

void TestConnection::errorCodes()
{
    QFETCH(QAbstractSocket::SocketError, code);
    QFETCH(QString, text);
    if (text == QLatin1String("%1")) {
        text = QStringLiteral("The following error occurred: ")
               + FMRemoteProbe::socket(*window)->errorString() + QLatin1Char('.');
    }
    const QString titleBefore = window->windowTitle();
    const QAbstractSocket::SocketState stateBefore = state();

    FMRemoteProbe::tcpError(*window, code);

    if (text.isEmpty()) {
        QCOMPARE(boxes->boxes.size(), 0);
    } else {
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes.first().title, BoxTitle);
        QCOMPARE(boxes->boxes.first().text, text);
        QCOMPARE(boxes->boxes.first().icon, QMessageBox::Information);
        QCOMPARE(boxes->boxes.first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    // Reporting changes nothing and does not reconnect.
    QCOMPARE(window->windowTitle(), titleBefore);
    QCOMPARE(state(), stateBefore);
}

void TestConnection::acceptReconnectsAndEmptiesList()
{
    LoopbackServer server;
    connectThroughDialog(*window, QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(server.waitForClient());
    QTRY_COMPARE(window->windowTitle(), LoopbackTitle);
    server.write("REG ok: RDS\r\nREG ok: TA\r\n");
    QTRY_COMPARE(ui().registered->count(), 2);

    // Same host, same port: still a new connection and an empty list.
    connectThroughDialog(*window, QStringLiteral("127.0.0.1"), server.port());
    QCOMPARE(ui().registered->count(), 0);
    QCOMPARE(window->windowTitle(), Base);
    QVERIFY(!ui().run->isEnabled());

    QVERIFY(server.waitForClient(2));
    QTRY_COMPARE(state(), QAbstractSocket::ConnectedState);
    QCOMPARE(window->windowTitle(), LoopbackTitle);
    QVERIFY(ui().run->isEnabled());

    // The new connection carries lines; the list starts afresh.
    server.write("REG ok: PS\r\n");
    QTRY_COMPARE(texts(ui().registered), QStringList({"PS"}));
    QCOMPARE(server.connections(), 2);
    QVERIFY(boxes->boxes.isEmpty());
}

// The dialog accepted while a batch of acknowledgements waits, one whose
// unregistration takes more than a slice to remove: the batch is worked off
// as lines of the old server, removals and all, then the list is emptied,
// and the new connection's list starts afresh.
void TestConnection::reconnectionInTheMiddleOfABatchClearsTheList()
{
    LoopbackServer oldServer;
    LoopbackServer newServer;
    connectThroughDialog(*window, QStringLiteral("127.0.0.1"), oldServer.port());
    QVERIFY(oldServer.waitForClient());
    QTRY_COMPARE(state(), QAbstractSocket::ConnectedState);

    QByteArray batch;
    for (int i = 0; i < 20000; ++i)
        batch += "REG ok: A\r\nREG ok: X\r\n";
    batch += "UNR ok: X\r\nREG ok: X\r\nREG ok: B\r\n";
    FMRemoteProbe::drainTimer(*window)->start(60000);
    oldServer.write(batch);
    QTRY_COMPARE(FMRemoteProbe::socket(*window)->bytesAvailable(), qint64(batch.size()));
    // Everything is in the socket: nothing more comes to start a slice, and
    // the slices after the first follow each other without delay again.
    FMRemoteProbe::drainTimer(*window)->stop();
    FMRemoteProbe::drainTimer(*window)->setInterval(0);

    connectThroughDialog(*window, QStringLiteral("127.0.0.1"), newServer.port());
    QVERIFY(newServer.waitForClient(1, 60000));
    QTRY_COMPARE(state(), QAbstractSocket::ConnectedState);
    const QStringList sent = QString::fromLatin1(batch).split(QStringLiteral("\r\n"),
                                                              Qt::SkipEmptyParts);
    QCOMPARE(FMRemoteProbe::eventsText(*window), sent.join(QLatin1Char('\n')));
    QCOMPARE(ui().registered->count(), 0);

    newServer.write("REG ok: X\r\nREG ok: PS\r\nUNR ok: X\r\n");
    QTRY_COMPARE(texts(ui().registered), QStringList({"PS"}));
}

void TestConnection::backlogOfOldConnectionKeepsItsPort_data()
{
    QTest::addColumn<LoopbackServer::Kind>("oldKind");
    QTest::addColumn<LoopbackServer::Kind>("newKind");
    QTest::addColumn<QByteArray>("backlog");
    QTest::addColumn<int>("fillLevel");

    QTest::newRow("acknowledgement, command port to command port")
        << LoopbackServer::CommandPort << LoopbackServer::CommandPort
        << QByteArray("REG ok: OLD\r\n") << 0;
    QTest::newRow("fill level, data port to command port")
        << LoopbackServer::DataPort << LoopbackServer::CommandPort << QByteArray("Q 99\r\n") << 99;
    QTest::newRow("acknowledgement, command port to data port")
        << LoopbackServer::CommandPort << LoopbackServer::DataPort
        << QByteArray("REG ok: OLD\r\n7 55\r\n") << 0;
}

// Lines of the old connection that are still waiting when the dialog is
// accepted are handled as lines of the old server, before the list is
// emptied: none of them reaches the new connection's list, and each is read
// by the old port's rules.
void TestConnection::backlogOfOldConnectionKeepsItsPort()
{
    QFETCH(LoopbackServer::Kind, oldKind);
    QFETCH(LoopbackServer::Kind, newKind);
    QFETCH(QByteArray, backlog);
    QFETCH(int, fillLevel);

    LoopbackServer oldServer(oldKind);
    LoopbackServer newServer(newKind);
    connectThroughDialog(*window, QStringLiteral("127.0.0.1"), oldServer.port());
    QVERIFY(oldServer.waitForClient());
    QTRY_COMPARE(state(), QAbstractSocket::ConnectedState);
    FMRemoteProbe::setFillLevel(*window, 0);

    // What arrives waits in the socket until the dialog has been accepted.
    ReceiveHold held(*window);
    oldServer.write(backlog);
    QTRY_COMPARE(FMRemoteProbe::socket(*window)->bytesAvailable(), qint64(backlog.size()));

    connectThroughDialog(*window, QStringLiteral("127.0.0.1"), newServer.port());
    const QStringList sent = QString::fromLatin1(backlog).split(QStringLiteral("\r\n"),
                                                                Qt::SkipEmptyParts);
    QCOMPARE(FMRemoteProbe::eventsText(*window), sent.join(QLatin1Char('\n')));
    QCOMPARE(ui().registered->count(), 0);
    QCOMPARE(FMRemoteProbe::fillLevel(*window), fillLevel);
    QVERIFY(newServer.waitForClient());
    QTRY_COMPARE(state(), QAbstractSocket::ConnectedState);
}

void TestConnection::cancelChangesNothing_data()
{
    QTest::addColumn<Close>("how");
    QTest::addColumn<bool>("dataPort");

    QTest::newRow("cancel button, command port") << Close::CancelButton << false;
    QTest::newRow("cancel button, data port") << Close::CancelButton << true;
    QTest::newRow("escape, command port") << Close::Escape << false;
    QTest::newRow("escape, data port") << Close::Escape << true;
    QTest::newRow("window closed, command port") << Close::CloseWindow << false;
    QTest::newRow("window closed, data port") << Close::CloseWindow << true;
}

void TestConnection::cancelChangesNothing()
{
    QFETCH(Close, how);
    QFETCH(bool, dataPort);

    LoopbackServer server(dataPort ? LoopbackServer::DataPort : LoopbackServer::CommandPort);
    connectThroughDialog(*window, QStringLiteral("localhost"), server.port());
    QVERIFY(server.waitForClient());
    QTRY_COMPARE(state(), QAbstractSocket::ConnectedState);
    ui().registered->addItems({"RDS", "TA"});
    QTimer *timer = FMRemoteProbe::timer(*window);
    QCOMPARE(timer->isActive(), dataPort);
    const quint16 localPort = FMRemoteProbe::socket(*window)->localPort();

    // The operator edits both fields, then backs out.
    bool sawDialog = false;
    onNextModal([how, &sawDialog](QWidget *modal) {
        auto *dialog = qobject_cast<FMConnect *>(modal);
        sawDialog = dialog != nullptr;
        if (dialog) {
            dialog->ui.host->setText(QStringLiteral("127.0.0.2"));
            dialog->ui.port->setValue(4100);
        }
        switch (how) {
        case Close::CancelButton:
            if (dialog) {
                dialog->ui.Bcancel->click();
                break;
            }
            Q_FALLTHROUGH();
        case Close::Escape:
            QTest::keyClick(dialog ? static_cast<QWidget *>(dialog->ui.host) : modal,
                            Qt::Key_Escape);
            break;
        case Close::CloseWindow:
            modal->close();
            break;
        }
    });
    FMRemoteProbe::onConnect(*window);
    QVERIFY(sawDialog);

    QCOMPARE(FMRemoteProbe::host(*window), QStringLiteral("localhost"));
    QCOMPARE(FMRemoteProbe::port(*window), quint32(server.port()));
    QCOMPARE(state(), QAbstractSocket::ConnectedState);
    QCOMPARE(FMRemoteProbe::socket(*window)->localPort(), localPort);
    QCOMPARE(window->windowTitle(), LoopbackTitle);
    QVERIFY(ui().run->isEnabled());
    QCOMPARE(texts(ui().registered), QStringList({"RDS", "TA"}));
    QCOMPARE(timer->isActive(), dataPort);
    if (dataPort)
        QCOMPARE(timer->interval(), 60);
    QCoreApplication::processEvents();
    QCOMPARE(server.connections(), 1);
    QCOMPARE(state(), QAbstractSocket::ConnectedState);
    QVERIFY(boxes->boxes.isEmpty());
}

void TestConnection::dialogShowsCurrentServer()
{
    Prefill seen = dialogPrefill(*window);
    QCOMPARE(seen.host, QStringLiteral("127.0.0.1"));
    QCOMPARE(seen.port, 1248);

    LoopbackServer server;
    connectThroughDialog(*window, QStringLiteral("localhost"), server.port());
    QVERIFY(server.waitForClient());
    seen = dialogPrefill(*window);
    QCOMPARE(seen.host, QStringLiteral("localhost"));
    QCOMPARE(seen.port, int(server.port()));

    // An empty host means the loopback address, and that is what is kept.
    connectThroughDialog(*window, QString(), server.port());
    QCOMPARE(FMRemoteProbe::host(*window), QStringLiteral("127.0.0.1"));
    QVERIFY(server.waitForClient(2));
    QTRY_COMPARE(window->windowTitle(), LoopbackTitle);
    seen = dialogPrefill(*window);
    QCOMPARE(seen.host, QStringLiteral("127.0.0.1"));
    QCOMPARE(seen.port, int(server.port()));
    QCOMPARE(server.connections(), 2);
}

void TestConnection::timerFollowsPort_data()
{
    QTest::addColumn<int>("before"); // port accepted first; 0 for none
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("running");

    QTest::newRow("4001 starts") << 0 << 4001 << true;
    QTest::newRow("4000 stops") << 4001 << 4000 << false;
    QTest::newRow("4001 again keeps it running") << 4001 << 4001 << true;
    QTest::newRow("65535 starts") << 4000 << 65535 << true;
    QTest::newRow("80 stops") << 65535 << 80 << false;
}

void TestConnection::timerFollowsPort()
{
    QFETCH(int, before);
    QFETCH(int, port);
    QFETCH(bool, running);
    QTimer *timer = FMRemoteProbe::timer(*window);
    QVERIFY(!timer->isActive());

    // Whatever the attempts lead to (usually a refusal), the timer is set
    // by the port alone.
    auto acceptPort = [this](int p) {
        connectThroughDialog(*window, QStringLiteral("127.0.0.1"), quint16(p));
        QCOMPARE(FMRemoteProbe::port(*window), quint32(p));
    };
    auto settled = [this]() {
        return reached(spinUntil([this]() {
                           return (state() == QAbstractSocket::UnconnectedState
                                   || state() == QAbstractSocket::ConnectedState)
                                  && !QApplication::activeModalWidget();
                       }),
                       "the connection attempt settled");
    };

    if (before) {
        acceptPort(before);
        QCOMPARE(timer->isActive(), before > 4000);
        QVERIFY(settled());
    }
    acceptPort(port);
    QCOMPARE(timer->isActive(), running);
    if (running)
        QCOMPARE(timer->interval(), 60);
    QVERIFY(settled());
    QCOMPARE(timer->isActive(), running);
}

QTEST_MAIN(TestConnection)
#include "tst_connection.moc"
