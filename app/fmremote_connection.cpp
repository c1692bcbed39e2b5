// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "fmremote.h"

#include <QHostAddress>
#include <QMessageBox>
#include <QTcpSocket>
#include <QTimer>

#include "fmconnect.h"

// Connection set-up, its state display and its error reports.

// Accepting the connection dialog moves the console to the server it
// names (an empty host is the loopback address): the registered list is
// emptied, since its registrations were the old server's, and the same
// socket connects anew. Cancelling changes nothing.
void FMRemote::onConnect()
{
    // While the old connection's rest is still being worked off, the server
    // chosen last is the one that counts.
    FMConnect dialog(reconnecting ? nextHost : host, int(reconnecting ? nextPort : port), this);
    if (dialog.exec() != QDialog::Accepted)
        return;

    nextHost = dialog.hostName();
    nextPort = quint32(dialog.ui.port->value());
    if (nextHost.isEmpty())
        nextHost = QHostAddress(QHostAddress::LocalHost).toString();
    // Whatever the old connection delivered is still shown and handled, as
    // lines of the old server by its port's rules, before the list is
    // emptied and the new connection made: the bytes the socket holds now
    // are worked off in slices like any backlog, the event loop running in
    // between, and the last slice makes the new connection. Until then the
    // socket takes nothing more from the system (a read buffer limit below
    // what it holds), and nothing more is sent to the old server. A dialog
    // accepted while this is under way only changes where the new
    // connection goes.
    if (!reconnecting) {
        oldBytesLeft = socket->bytesAvailable();
        socket->setReadBufferSize(1);
        reconnecting = true;
        tcpState(QAbstractSocket::UnconnectedState);
        drainTimer->stop();
        drainSlice();
    }

    // The playback clock follows the new port from now on, also while the
    // old rest is still being worked off (its ticks send nothing until the
    // new connection stands): a Stop or a log chosen meanwhile stands.
    applyTimerRule();
}

// The rest of the old connection is handled: on to the server chosen last.
void FMRemote::reconnect()
{
    reconnecting = false;
    host = nextHost;
    port = nextPort;

    ui.registered->clear();
    // A log line written during the dialog may still wait in the socket's
    // buffer: it is handed to the system for the old server instead of being
    // dropped here (the system drops it all the same if the old server's
    // unread bytes make the abort a reset).
    socket->flush();
    socket->abort();
    socket->setReadBufferSize(ReadBufferBound);
    forgetPartialLine();
    socket->connectToHost(host, quint16(port), QIODevice::ReadWrite);
}

// Every state change of the socket: the command line takes input only
// while connected, and only then does the title name the peer. It also
// runs from inside the constructor's first connectToHost, before the
// playback timer exists, so it must not touch the timer.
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

// One message box for each socket error but the server's closing of the
// connection, which stays quiet (the title shows it). Like tcpState it
// may run while the constructor connects.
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
