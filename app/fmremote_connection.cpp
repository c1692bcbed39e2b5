#include "fmremote.h"

#include <QHostAddress>
#include <QMessageBox>
#include <QTcpSocket>
#include <QTimer>

#include <limits>

#include "fmconnect.h"

// Connection set-up, its state display and its error reports.

void FMRemote::onConnect()
{
    FMConnect dialog(host, int(port), this);
    if (dialog.exec() != QDialog::Accepted)
        return;

    // Whatever the old connection delivered is still shown and handled,
    // however large the backlog, before the connection goes: as lines of the
    // old server, by its port's rules, and before the list is emptied.
    drainTimer->stop();
    receive(socket, std::numeric_limits<int>::max());
    showPending();
    ui.events->setUpdatesEnabled(true);
    paneRepainted.invalidate();

    host = dialog.hostName();
    port = quint32(dialog.ui.port->value());
    if (host.isEmpty())
        host = QHostAddress(QHostAddress::LocalHost).toString();

    ui.registered->clear();
    // A log line written during the dialog may still wait in the socket's
    // buffer: it goes to the old server, not into the void.
    socket->flush();
    socket->abort();
    forgetPartialLine();
    socket->connectToHost(host, quint16(port), QIODevice::ReadWrite);

    if (port > 4000)
        timer->start(60);
    else
        timer->stop();
}

void FMRemote::tcpState(QAbstractSocket::SocketState state)
{
    const bool connected = state == QAbstractSocket::ConnectedState;
    ui.run->setEnabled(connected);
    if (connected)
        setWindowTitle(titleBase() + QStringLiteral(" - ") + socket->peerAddress().toString());
    else
        setWindowTitle(titleBase());
    if (connected)
        ui.run->setFocus(Qt::OtherFocusReason);
}

void FMRemote::tcpError(QAbstractSocket::SocketError socketError)
{
    QString text;
    switch (socketError) {
    case QAbstractSocket::RemoteHostClosedError:
        return;
    case QAbstractSocket::HostNotFoundError:
        text = tr("The host was not found. Please check the host name and port settings.");
        break;
    case QAbstractSocket::ConnectionRefusedError:
        text = tr("The connection was refused by the peer. Make sure the Polyband Server\n"
                  "is running and that the host name and port settings are correct.");
        break;
    default:
        text = tr("The following error occurred: %1.").arg(socket->errorString());
    }
    QMessageBox::information(this, tr("Polyband Client"), text);
}
