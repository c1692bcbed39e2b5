/*
 * Runs a single check that passes once the program builds and starts.
 */
#include <QtTest>
#include "testsupport.h"
class TestMainWindow : public QObject { Q_OBJECT private slots: void placeholder() { QVERIFY(true); } };
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
