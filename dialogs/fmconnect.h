// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef FMCONNECT_H
#define FMCONNECT_H

#include <QDialog>
#include <QString>

#include "ui_connectui.h"

// The connection dialog: presents a host and a port and hands them back.
// It checks nothing beyond what its widgets enforce.
class FMConnect : public QDialog
{
    Q_OBJECT

public:
    FMConnect(const QString &host, int port, QWidget *parent);
    ~FMConnect() override;

    // The host field's text as typed, not trimmed.
    QString hostName() const;

    // Public: the caller reads the port spin box through it.
    Ui::ConnectUI ui;
};

#endif // FMCONNECT_H
