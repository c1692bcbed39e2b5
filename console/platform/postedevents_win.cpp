// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "postedevents.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <cwchar>

#include <windows.h>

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

    bool nativeEventFilter(const QByteArray &, void *message, qintptr *) override
    {
        // Only at a socket notification the event loop itself took from the
        // queue: the same place where it sends posted events on its own.
        // Messages that Windows sends to a window procedure come here too,
        // from inside calls such as ShowWindow(); posted events sent there
        // would run where Qt does not expect them (a dialog closed by a
        // timer while it is still being shown never ends its exec()).
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message != SocketNotification || !isDispatcherWindow(msg->hwnd))
            return false;
        if (since.nsecsElapsed() >= TurnNs && !inTurn) {
            inTurn = true;
            QCoreApplication::sendPostedEvents();
            inTurn = false;
            since.start();
        }
        return false;
    }

private:
    // The message the event dispatcher's own window gets for socket
    // activity (WSAAsyncSelect), and that window's class.
    static constexpr UINT SocketNotification = WM_USER;

    bool isDispatcherWindow(HWND hwnd)
    {
        if (hwnd == dispatcherWindow)
            return hwnd != nullptr;
        wchar_t name[64] = {};
        GetClassNameW(hwnd, name, 64);
        if (std::wcsncmp(name, L"QEventDispatcherWin32_Internal_Widget", 37) != 0)
            return false;
        dispatcherWindow = hwnd;
        return true;
    }

    HWND dispatcherWindow = nullptr;
    QElapsedTimer since;
    bool inTurn = false;
};

} // namespace

void keepPostedEventsFlowing()
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher
        || dispatcher->findChild<PostedEventsTurn *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    new PostedEventsTurn(dispatcher);
}
