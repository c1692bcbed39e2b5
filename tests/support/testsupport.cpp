#include "testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTest>

#include "fmconnect.h"

QString FMRemoteProbe::eventsText(FMRemote &w)
{
    QCoreApplication::processEvents();
    return w.ui.events->toPlainText();
}

void onNextModal(std::function<void(QWidget *)> fn, int timeoutMs)
{
    auto *poll = new QTimer;
    auto *clock = new QElapsedTimer;
    clock->start();
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, clock, fn, timeoutMs]() {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            poll->stop();
            poll->deleteLater();
            delete clock;
            fn(modal);
        } else if (clock->elapsed() > timeoutMs) {
            poll->stop();
            poll->deleteLater();
            delete clock;
            qWarning("onNextModal: no modal widget appeared");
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
    QElapsedTimer clock;
    clock.start();
    while (accepted < count && clock.elapsed() < timeoutMs)
        QTest::qWait(5);
    return accepted >= count && current;
}

void LoopbackServer::write(const QByteArray &bytes)
{
    if (!current)
        return;
    current->write(bytes);
    QElapsedTimer clock;
    clock.start();
    while (current && current->bytesToWrite() > 0 && clock.elapsed() < 5000)
        current->waitForBytesWritten(50);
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
    onNextModal([host, port](QWidget *modal) {
        auto *dialog = qobject_cast<FMConnect *>(modal);
        if (!dialog) {
            qWarning("connectThroughDialog: the modal widget is not the connection dialog");
            modal->close();
            return;
        }
        dialog->ui.host->setText(host);
        dialog->ui.port->setValue(port);
        dialog->accept();
    });
    FMRemoteProbe::onConnect(w);
}

// ---------------------------------------------------------------------------
// Console and log playback helpers.

#include <QFileDialog>
#include <QListWidget>

#include <memory>

void onNextFileDialog(std::function<void(QFileDialog *)> fn, int timeoutMs)
{
    onNextModal(
        [fn](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            if (!dialog) {
                qWarning("onNextFileDialog: the modal widget is not a file dialog");
                modal->close();
                return;
            }
            fn(dialog);
        },
        timeoutMs);
}

void acceptFile(QFileDialog *dialog, const QString &path)
{
    dialog->selectFile(path);
    // QFileDialog::accept is protected; through QDialog it is the same call.
    static_cast<QDialog *>(dialog)->accept();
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

void doubleClickItem(QListWidget *list, QListWidgetItem *item)
{
    list->scrollToItem(item);
    const QPoint centre = list->visualItemRect(item).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
}
