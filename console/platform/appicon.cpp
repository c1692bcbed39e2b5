// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "appicon.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

// A one-shot event filter waits for the window's first paint, then queues a zero timer that builds
// the icon from one picture per size.
QIcon applicationIcon()
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/appicon/gear-%1.png").arg(size), QSize(size, size));
    return icon;
}

namespace {

class FirstPaintWatch : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // After this paint has been delivered, not inside it.
            QTimer::singleShot(0, qApp, []() { QApplication::setWindowIcon(applicationIcon()); });
            // Deferred, because the filter is still running its own function here.
            deleteLater();
        }
        return false;
    }
};

} // namespace

void setApplicationIconWhenShown(QWidget *window)
{
    // The window is the filter's parent, so the filter is freed even if no paint ever comes.
    window->installEventFilter(new FirstPaintWatch(window));
}
