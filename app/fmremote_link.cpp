#include "fmremote.h"

// Server link: line transport, line handling and connection lifecycle.

void FMRemote::onConnect()
{
}

void FMRemote::tcpState(QAbstractSocket::SocketState)
{
}

void FMRemote::tcpError(QAbstractSocket::SocketError)
{
}

void FMRemote::tcpReady()
{
}

int FMRemote::cutLine(char *, int)
{
    return 0;
}

void FMRemote::sendLine(const QString &)
{
}

void FMRemote::handleLine(const QString &)
{
}
