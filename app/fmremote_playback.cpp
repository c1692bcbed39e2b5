#include "fmremote.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTimer>

// RDS log playback.

void FMRemote::onLogStop()
{
    if (timer)
        timer->stop();
}

void FMRemote::onLogFile()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("RDS-Log"), logPath,
                                                      QString());
    if (path.isEmpty())
        return;

    logPath = path;
    if (!logFile)
        logFile = new QFile(path, this);
    if (logFile->isOpen())
        logFile->close();
    logFile->setFileName(path);
    // Raw bytes: line ends are not translated. A file that does not open
    // is not reported; its ticks simply find nothing to send. Only a plain
    // file is opened at all: opening a named pipe would wait for a writer
    // with the window frozen, and a device need never end a line.
    if (QFileInfo(path).isFile())
        logFile->open(QIODevice::ReadOnly);

    if (port > 4000)
        timer->start(60);
    else
        timer->stop();
}

void FMRemote::timeout()
{
    if (!logFile || !logFile->isOpen() || fillLevel > 64)
        return;
    // While the connection is down a line would only be thrown away: hold
    // it, as for a full queue, until the operator has reconnected.
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;

    // Rewinding on the tick that finds the end makes the first line follow
    // the last one without an empty tick in between.
    if (logFile->atEnd())
        logFile->seek(0);

    QByteArray line = logFile->readLine().simplified();
    const qsizetype nul = line.indexOf('\0');
    if (nul >= 0)
        line.truncate(nul);
    sendLine(QString::fromLatin1(line));
}
