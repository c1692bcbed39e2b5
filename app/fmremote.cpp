// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "fmremote.h"

#include "accessibility.h"
#include "announcer.h"
#include "dialogfont.h"
#include "postedevents.h"
#include "textrows.h"

#include <QDebug>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>

FMRemote::FMRemote(QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags),
      host(QStringLiteral("127.0.0.1")),
      port(1248),
      socket(nullptr),
      logFile(nullptr),
      timer(nullptr),
      fillLevel(0),
      rxLength(0),
      rxScanned(0),
      rxDiscarding(false),
      pendingLines(0),
      drainTimer(nullptr),
      sliceLines(1024),
      reconnecting(false),
      oldBytesLeft(0),
      nextPort(0),
      skippingLogLine(false),
      registeredRows(nullptr),
      removalDeadline(QDeadlineTimer::Forever),
      announcer(nullptr)
{
    resolveDialogFontAlias();
    ui.setupUi(this);
    describeMainWindow(this);
    registeredRows = new TextRows(ui.registered->model(), this);
    // An entry is one event name in the list's font: all are laid out at
    // the size of one. Measured one by one, 200 000 entries took a third of
    // a second on every pass of the event loop that changed the list; at
    // one size, a few milliseconds.
    ui.registered->setUniformItemSizes(true);
    announcer = new LinesAnnouncer(ui.events);

    connect(ui.actAbout, &QAction::triggered, this, &FMRemote::about);
    connect(ui.actOpen, &QAction::triggered, this, &FMRemote::onConnect);
    connect(ui.actStop, &QAction::triggered, this, &FMRemote::onLogStop);
    connect(ui.actLog, &QAction::triggered, this, &FMRemote::onLogFile);
    connect(ui.run, &QLineEdit::returnPressed, this, &FMRemote::runCommand);
    connect(ui.history, &QListWidget::itemDoubleClicked, this, &FMRemote::runHistory);
    connect(ui.history, &QListWidget::itemActivated, this, &FMRemote::runHistory);
    connect(ui.registered, &QListWidget::itemDoubleClicked, this, &FMRemote::unregister);
    unregisterByKeyboard();

    // A flood of received data must not hold up the playback clock and the
    // window's repaints (Windows; elsewhere the event loop sees to it).
    keepPostedEventsFlowing();
    socket = new QTcpSocket(this);
    socket->setReadBufferSize(ReadBufferBound);
    connect(socket, &QTcpSocket::readyRead, this, &FMRemote::tcpReady);
    connect(socket, &QTcpSocket::errorOccurred, this, &FMRemote::tcpError);
    connect(socket, &QTcpSocket::stateChanged, this, &FMRemote::tcpState);

    // The socket reports its first state changes from inside this call, so
    // tcpState and tcpError must not rely on the timer, which follows.
    socket->connectToHost(host, quint16(port), QIODevice::ReadWrite);

    timer = new QTimer(this);
    // A coarse timer may stretch each 60 ms tick by up to 5 %; playback
    // promises 60 ms, so it needs the precise kind.
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &FMRemote::timeout);

    drainTimer = new QTimer(this);
    drainTimer->setSingleShot(true);
    drainTimer->setInterval(0);
    connect(drainTimer, &QTimer::timeout, this, &FMRemote::drainSlice);
}

FMRemote::~FMRemote()
{
    qDebug("~tcp remote fm client");

    // The base class deletes the socket after this object has stopped being
    // an FMRemote; the socket's farewell state change must not reach us then.
    socket->disconnect(this);
    timer->disconnect(this);
    drainTimer->disconnect(this);

    delete timer;
    delete logFile;
}

QString FMRemote::titleBase()
{
    return QStringLiteral("Polyband Client v0.3");
}
