/*
 * Passes once built and started; Q_OBJECT in a .cpp needs the closing .moc include.
 */
#include <QtTest>
#include "testsupport.h"
class TestResources : public QObject { Q_OBJECT private slots: void placeholder() { QVERIFY(true); } };
QTEST_MAIN(TestResources)
#include "tst_resources.moc"
