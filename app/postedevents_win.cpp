// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "postedevents.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>

namespace {

// The longest posted events wait while other messages keep coming.
constexpr qint64 TurnNs = 10'000'000;

class PostedEventsTurn : public QObject, public QAbstractNativeEventFilter
{
public:
    explicit PostedEventsTurn(QAbstractEventDispatcher *dispatcher) : QObject(dispatcher)
    {
        // The event loop sends posted events itself at the start of each
        // pass; only the time after that counts.
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this]() { since.start(); });
        since.start();
        dispatcher->installNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &, void *, qintptr *) override
    {
        if (since.nsecsElapsed() >= TurnNs && !inTurn) {
            inTurn = true;
            QCoreApplication::sendPostedEvents();
            inTurn = false;
            since.start();
        }
        return false;
    }

private:
    QElapsedTimer since;
    bool inTurn = false;
};

} // namespace

void keepPostedEventsFlowing()
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || dispatcher->findChild<PostedEventsTurn *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    new PostedEventsTurn(dispatcher);
}
