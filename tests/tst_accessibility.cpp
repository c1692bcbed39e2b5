// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// What a screen reader gets from the main window: the names, roles and
// descriptions of its widgets.

#include <QtTest>

#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QTcpSocket>

#include <memory>

#include "testsupport.h"

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void mainWindowNames_data();
    void mainWindowNames();

private:
    MessageBoxCatcher *boxes = nullptr;
    std::unique_ptr<FMRemote> window;
};

void TestAccessibility::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
    boxes = new MessageBoxCatcher(this);
}

void TestAccessibility::init()
{
    window = std::make_unique<FMRemote>();
    // No server is wanted here: cancel the start-up connection attempt.
    FMRemoteProbe::socket(*window)->abort();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestAccessibility::cleanup()
{
    window.reset();
}

// Each widget has a name of its own: the command line used to be announced
// by its group box's title, and the lists had none.
void TestAccessibility::mainWindowNames_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("boxTitle");

    QTest::newRow("command line") << "run" << int(QAccessible::EditableText) << "Kommando"
                                  << "Kommando Historie:";
    QTest::newRow("history") << "history" << int(QAccessible::List) << "Kommando Historie"
                             << "Kommando Historie:";
    QTest::newRow("registered") << "registered" << int(QAccessible::List)
                                << "Registriert für Ereignisse" << "Registriert für Ereignisse:";
    QTest::newRow("events pane") << "events" << int(QAccessible::EditableText)
                                 << "Server Ereignisse" << "Server Ereignisse:";
}

void TestAccessibility::mainWindowNames()
{
    QFETCH(QString, object);
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(QString, boxTitle);

    auto *widget = window->findChild<QWidget *>(object);
    QVERIFY(widget);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(iface);
    QCOMPARE(int(iface->role()), role);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QVERIFY(!iface->text(QAccessible::Description).isEmpty());
    // The names are the screen reader's only: the group box's title and
    // the command line's tool tip stay as the window shows them.
    auto *box = qobject_cast<QGroupBox *>(widget->parentWidget());
    QVERIFY(box);
    QCOMPARE(box->title(), boxTitle);
    if (object == QLatin1String("run"))
        QCOMPARE(widget->toolTip(), QStringLiteral("Kommando ausführen"));
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
