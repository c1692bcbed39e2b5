// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "fmconnect.h"

#include <QDebug>

FMConnect::FMConnect(const QString &host, int port, QWidget *parent)
    : QDialog(parent, Qt::WindowSystemMenuHint)
{
    ui.setupUi(this);
    ui.host->setText(host);
    ui.port->setValue(port);
}

FMConnect::~FMConnect()
{
    qDebug("~Con");
}

QString FMConnect::hostName() const
{
    return ui.host->text();
}
