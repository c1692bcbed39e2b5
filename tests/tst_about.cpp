/*
 * Builds a QtTest program whose single test passes without opening a window.
 */
#include <QtTest>
#include "testsupport.h"
class TestAbout : public QObject { Q_OBJECT private slots: void placeholder() { QVERIFY(true); } };
QTEST_MAIN(TestAbout)
#include "tst_about.moc"
