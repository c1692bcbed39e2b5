// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "fmconnect.h"

QString FMRemoteProbe::eventsText(FMRemote &w)
{
    QCoreApplication::processEvents();
    // The raw text keeps every character as it was put in (plain text would
    // turn no-break spaces into blanks); blocks are separated by U+2029.
    QString text = w.ui.events->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

void onNextModal(std::function<void(QWidget *)> fn, const char *className, int timeoutMs)
{
    auto *poll = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    poll->setInterval(5);
    const QByteArray wanted(className);
    QObject::connect(poll, &QTimer::timeout, [poll, clock, fn, wanted, timeoutMs]() {
        QWidget *modal = QApplication::activeModalWidget();
        const bool fits = modal && modal->isVisible()
                          && (wanted.isEmpty() || modal->inherits(wanted.constData()));
        if (fits) {
            poll->stop();
            poll->deleteLater();
            fn(modal);
        } else if (clock->elapsed() > timeoutMs) {
            poll->stop();
            poll->deleteLater();
            qWarning("onNextModal: no modal %s appeared",
                     wanted.isEmpty() ? "widget" : wanted.constData());
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
        }
    });
    poll->start();
}

MessageBoxCatcher::MessageBoxCatcher(QObject *parent) : QObject(parent)
{
    pollTimer.setInterval(5);
    connect(&pollTimer, &QTimer::timeout, this, &MessageBoxCatcher::poll);
    pollTimer.start();
}

void MessageBoxCatcher::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    QMessageBox::StandardButton def = QMessageBox::NoButton;
    if (box->defaultButton())
        def = box->standardButton(box->defaultButton());
    boxes.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(), def,
                  box->textFormat()});
    if (QAbstractButton *ok = box->button(QMessageBox::Ok))
        ok->click();
    else
        box->reject();
}

LoopbackServer::LoopbackServer(Kind kind, QObject *parent) : QObject(parent)
{
    for (int attempt = 0; attempt < 50 && !server.isListening(); ++attempt)
        server.listen(QHostAddress::LocalHost, freePort(kind));
    connect(&server, &QTcpServer::newConnection, this, [this]() {
        while (QTcpSocket *s = server.nextPendingConnection()) {
            if (current)
                current->deleteLater();
            current = s;
            ++accepted;
            connect(s, &QTcpSocket::readyRead, this, [this, s]() { received += s->readAll(); });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

bool LoopbackServer::waitForClient(int count, int timeoutMs)
{
    spinUntil([this, count]() { return accepted >= count; }, timeoutMs);
    return accepted >= count && current;
}

void LoopbackServer::write(const QByteArray &bytes)
{
    if (!current)
        return;
    current->write(bytes);
    QElapsedTimer clock;
    clock.start();
    while (current && current->bytesToWrite() > 0 && clock.elapsed() < WaitTimeoutMs)
        current->waitForBytesWritten(50);
    if (current && current->bytesToWrite() > 0)
        qWarning("LoopbackServer::write: %lld bytes did not leave the socket",
                 current->bytesToWrite());
}

void LoopbackServer::dropClient()
{
    if (current)
        current->disconnectFromHost();
}

QList<QByteArray> LoopbackServer::lines() const
{
    QList<QByteArray> out;
    qsizetype start = 0;
    for (;;) {
        qsizetype end = received.indexOf("\r\n", start);
        if (end < 0)
            break;
        out.append(received.mid(start, end - start));
        start = end + 2;
    }
    return out;
}

quint16 LoopbackServer::freePort(Kind kind)
{
    const int low = kind == CommandPort ? 1500 : 40000;
    const int high = kind == CommandPort ? 4000 : 60000;
    for (;;) {
        const auto candidate = quint16(QRandomGenerator::global()->bounded(low, high + 1));
        if (candidate == 1248)
            continue;
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, candidate))
            return candidate;
    }
}

void connectThroughDialog(FMRemote &w, const QString &host, quint16 port)
{
    onNextModal(
        [host, port](QWidget *modal) {
            auto *dialog = static_cast<FMConnect *>(modal);
            dialog->ui.host->setText(host);
            dialog->ui.port->setValue(port);
            dialog->accept();
        },
        "FMConnect");
    FMRemoteProbe::onConnect(w);
}

bool spinUntil(const std::function<bool()> &pred, int timeoutMs, int pollMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(pollMs);
    }
    return true;
}

bool reached(bool done, const char *step)
{
    if (!done)
        qWarning("not reached in time: %s", step);
    return done;
}

bool settleStartup(FMRemote &w, MessageBoxCatcher &catcher, int timeoutMs)
{
    const QTcpSocket *socket = FMRemoteProbe::socket(w);
    const auto settled = [socket]() {
        const QAbstractSocket::SocketState state = socket->state();
        return (state == QAbstractSocket::UnconnectedState
                || state == QAbstractSocket::ConnectedState)
               && !QApplication::activeModalWidget();
    };
    if (!spinUntil(settled, timeoutMs, 10))
        return false;
    catcher.clear();
    return true;
}

bool waitUntilConsumed(FMRemote &w, int timeoutMs)
{
    QTcpSocket *socket = FMRemoteProbe::socket(w);
    // A closed socket has no queue to ask: nothing waits there.
    return spinUntil(
        [socket]() { return queuedInSystem(socket) <= 0 && socket->bytesAvailable() == 0; },
        timeoutMs, 1);
}

// The slices of a backlog follow one another on the window's drain timer,
// and a slice is due while it is active: a due time a day away holds them,
// and received data waits in the socket meanwhile (see FMRemote::tcpReady).
ReceiveHold::ReceiveHold(FMRemote &w) : slices(FMRemoteProbe::drainTimer(w))
{
    interval = slices->interval();
    slices->start(24 * 3600 * 1000);
}

void ReceiveHold::release()
{
    if (!held || !slices)
        return;
    held = false;
    if (slices->isActive())
        slices->start(interval);
    else
        slices->setInterval(interval);
}

// ---------------------------------------------------------------------------
// Console and log playback helpers.

#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>

#include <memory>

namespace {

// The file dialog's "File name" field, where the operator types a name.
QLineEdit *fileNameField(QFileDialog *dialog)
{
    return dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
}

} // namespace

void onNextFileDialog(std::function<void(QFileDialog *)> fn, int timeoutMs)
{
    onNextModal(
        [fn, timeoutMs](QWidget *modal) {
            QPointer<QFileDialog> dialog = qobject_cast<QFileDialog *>(modal);
            if (!dialog) {
                qWarning("onNextFileDialog: the modal widget is not a file dialog");
                modal->close();
                return;
            }
            // The operator meets the dialog once the window system has
            // activated it, with the keyboard focus in its file name field;
            // before that it takes a selection differently (see acceptFile).
            // The activation is an event of its own: whether it comes before
            // or after the first look at the new modal widget depends on how
            // fast the dialog comes up, which differs between Qt versions and
            // with the machine's load. So wait for it.
            const bool ready = spinUntil(
                [dialog]() {
                    if (!dialog)
                        return true;
                    QLineEdit *field = fileNameField(dialog);
                    return dialog->isActiveWindow() && field && field->hasFocus();
                },
                timeoutMs);
            if (!dialog)
                return;
            if (!ready) {
                qWarning(
                    "onNextFileDialog: the file dialog never had the focus in its file name field");
                dialog->reject();
                return;
            }
            fn(dialog);
        },
        "QFileDialog", timeoutMs);
}

void acceptFile(QFileDialog *dialog, const QString &path)
{
    QLineEdit *field = fileNameField(dialog);
    if (!field) {
        qWarning("acceptFile: the file dialog has no file name field");
        dialog->reject();
        return;
    }
    // selectFile goes to the file's folder and drops the preselected file
    // from the selection, but it writes the name into the file name field
    // only while the field does not have the focus, which in an active
    // dialog it has: Open would then take the preselected name still in the
    // field, or do nothing with an empty field. So the path is typed into
    // the field, as the operator does.
    dialog->selectFile(path);
    field->setText(path);
    // QFileDialog::accept is protected; through QDialog it is the same call.
    static_cast<QDialog *>(dialog)->accept();
    if (dialog->isVisible()) {
        qWarning("acceptFile: the file dialog did not take %s", qPrintable(path));
        dialog->reject();
    }
}

void chooseLogFile(FMRemote &w, const QString &path)
{
    onNextFileDialog([path](QFileDialog *dialog) { acceptFile(dialog, path); });
    FMRemoteProbe::ui(w).actLog->trigger();
}

void cancelLogFile(FMRemote &w)
{
    onNextFileDialog([](QFileDialog *dialog) { dialog->reject(); });
    FMRemoteProbe::ui(w).actLog->trigger();
}

void whenLinesReceived(LoopbackServer &server, int count, std::function<void()> fn)
{
    QTcpSocket *client = server.client();
    if (!client) {
        qWarning("whenLinesReceived: no client connected");
        return;
    }
    // Connected after the server's own reader, so `received` is up to date.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(client, &QTcpSocket::readyRead, &server,
                                   [&server, count, fn, connection]() {
                                       if (server.lines().size() < count)
                                           return;
                                       QObject::disconnect(*connection);
                                       fn();
                                   });
}

void afterTickReading(FMRemote &w, qint64 position, std::function<void()> fn)
{
    QTimer *clock = FMRemoteProbe::timer(w);
    // Connected after the window's own slot, so its tick is done.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(clock, &QTimer::timeout, &w, [&w, position, fn, connection]() {
        const QFile *log = FMRemoteProbe::logFile(w);
        if (!log || !log->isOpen() || log->pos() < position)
            return;
        QObject::disconnect(*connection);
        fn();
    });
}

ClockHold::ClockHold(FMRemote &w) : clock(FMRemoteProbe::timer(w))
{
}

void ClockHold::hold()
{
    if (held || !clock)
        return;
    held = true;
    clock->installEventFilter(this);
}

void ClockHold::release()
{
    if (!held)
        return;
    held = false;
    if (clock)
        clock->removeEventFilter(this);
}

bool ClockHold::eventFilter(QObject *watched, QEvent *event)
{
    // The clock's ticks are timer events to the timer: swallowed, they
    // never become its timeout signal.
    return watched == clock && event->type() == QEvent::Timer;
}

int linesRead(const QByteArray &log, qint64 position)
{
    return int(log.left(position).count('\n'));
}

qint64 endOfLines(const QByteArray &log, int count)
{
    qsizetype at = 0;
    for (int i = 0; i < count && at >= 0; ++i) {
        at = log.indexOf('\n', at);
        if (at >= 0)
            ++at;
    }
    return at < 0 ? log.size() : at;
}

void doubleClickItem(QListWidget *list, QListWidgetItem *item)
{
    list->scrollToItem(item);
    const QPoint centre = list->visualItemRect(item).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray numberedLog(const char *prefix, int count)
{
    QByteArray log;
    for (int i = 1; i <= count; ++i)
        log += prefix + QByteArray::number(i) + '\n';
    return log;
}

QList<QByteArray> numbered(const char *prefix, int from, int to)
{
    QList<QByteArray> lines;
    for (int i = from; i <= to; ++i)
        lines.append(prefix + QByteArray::number(i));
    return lines;
}

// ---------------------------------------------------------------------------
// The window under test, end to end.

QStringList Rig::paneLines()
{
    const QString text = FMRemoteProbe::eventsText(window);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QString Rig::writeFile(const QString &name, const QByteArray &content)
{
    return ::writeFile(dir, name, content);
}

bool Rig::start(Showing showing)
{
    if (!reached(dir.isValid(), "a directory for the fixture files"))
        return false;
    if (showing == Shown) {
        window.show();
        if (!reached(QTest::qWaitForWindowExposed(&window), "the window exposed"))
            return false;
    }
    return reached(settleStartup(window, catcher), "the start-up connection attempt settled");
}

bool Rig::connectTo(quint16 port)
{
    connectThroughDialog(window, QStringLiteral("127.0.0.1"), port);
    return reached(spinUntil([this]() { return state() == QAbstractSocket::ConnectedState; }),
                   "the window connected")
           && reached(spinUntil([this]() { return ui().run->isEnabled(); }),
                      "the command line enabled");
}

bool Rig::connectTo(LoopbackServer &server)
{
    const int before = server.connections();
    return connectTo(server.port())
           && reached(server.waitForClient(before + 1), "the server's new client");
}

RigTest::ServerChoice RigTest::serverFor(const char *) const
{
    return {withServer, serverKind};
}

void RigTest::init()
{
    // QtTest runs no cleanup() after an init() that failed: what that one
    // made goes now.
    server.reset();
    rig = std::make_unique<Rig>();
    const ServerChoice choice = serverFor(QTest::currentTestFunction());
    if (choice.wanted)
        server = std::make_unique<LoopbackServer>(choice.kind);
    QVERIFY(rig->start(showing));
    if (choice.wanted)
        QVERIFY(rig->connectTo(*server));
}

void RigTest::cleanup()
{
    server.reset();
    rig.reset();
}
