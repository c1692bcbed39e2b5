// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The application icon from the platform library alone: the gear in every
// size the desktop asks for, embedded with the library, and made the
// window icon only once a window has been painted.

#include <QtTest>

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QWidget>

#include "appicon.h"

namespace {

const int gearSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

} // namespace

class TestAppIcon : public QObject
{
    Q_OBJECT

private slots:
    void applicationIconOffersEveryGearSize();
    void gearBecomesWindowIconOnceShown();
};

void TestAppIcon::applicationIconOffersEveryGearSize()
{
    const QIcon icon = applicationIcon();
    const QList<QSize> available = icon.availableSizes();
    for (int size : gearSizes) {
        QVERIFY2(available.contains(QSize(size, size)), qPrintable(QString::number(size)));
        const QPixmap pm = icon.pixmap(QSize(size, size));
        QVERIFY(!pm.isNull());
        QCOMPARE(pm.size(), QSize(size, size));
    }
}

// The gear is decoded only after the window's first paint, so that it does
// not delay the window's first appearance; then every window shows it.
void TestAppIcon::gearBecomesWindowIconOnceShown()
{
    QWidget window;
    window.resize(200, 100);
    QApplication::setWindowIcon(QIcon());
    setApplicationIconWhenShown(&window);
    QCoreApplication::processEvents();
    QVERIFY(QApplication::windowIcon().isNull());

    window.show();
    QTRY_VERIFY(!QApplication::windowIcon().isNull());
    const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
    for (int size : gearSizes)
        QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
    QCOMPARE(window.windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
    QVERIFY(!window.windowIcon().pixmap(32, 32).isNull());
}

QTEST_MAIN(TestAppIcon)
#include "tst_appicon.moc"
