// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// What a screen reader gets from the main window: the names, roles and
// descriptions of its widgets; and, with no screen reader listening, no
// work for the announcements of new lines (tst_announcements hears them).

#include <QtTest>

#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QTcpSocket>

#include <memory>

#include "announcer.h"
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
    void nothingGatheredWithoutListener();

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
                                << "Registriert für Ereignisse"
                                << "Registriert für Ereignisse:";
    QTest::newRow("events pane") << "events" << int(QAccessible::EditableText)
                                 << "Server Ereignisse"
                                 << "Server Ereignisse:";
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

// The offscreen platform has no assistive technology: the lines a flood
// brings are neither kept nor timed for a summary.
void TestAccessibility::nothingGatheredWithoutListener()
{
    QVERIFY(!QAccessible::isActive());
    auto *pane = FMRemoteProbe::ui(*window).events;
    LinesAnnouncer *announcer = nullptr;
    for (QObject *child : pane->children())
        if (auto *a = dynamic_cast<LinesAnnouncer *>(child))
            announcer = a;
    // QFAIL rather than QVERIFY: the analyzer sees that a null pointer ends
    // the test here.
    if (!announcer)
        QFAIL("the events pane has no announcer");
    announcer->commandSent(QStringLiteral("REG PS"));
    announcer->linesShown(QStringLiteral("REG ok: PS\nEVT PS X"), 2);
    QVERIFY(!announcer->pending());
    QVERIFY(announcer->message().isEmpty());
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
