// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The connection dialog on its own: its form, its prefilled values and the
// ways it ends; and its destruction message as the main window opens it.

#include <QtTest>

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <memory>

#include "fmconnect.h"
#include "fmremote.h"
#include "testsupport.h"

namespace {

// Each value names one user gesture, and endings_data() pairs it with the result code it must
// give: the first four accept, the last four reject. The switch in endings() has no default, so a
// new value needs a case there as well as a row. Without the case no gesture is made, and the
// fallback after the switch ends the dialog.
enum class Ending {
    ReturnInHost,
    ReturnInPort,
    EnterInPort,
    ClickSet,
    EscapeInHost,
    EscapeInPort,
    CloseWindow,
    ClickCancel
};

// Counts the "~Con" debug messages and passes every message on.
int conMessages = 0;
// Stays null until destructionMessageOncePerOpening() installs countingHandler(); from then on it
// holds the handler that was replaced, both for forwarding and for putting it back.
QtMessageHandler previousHandler = nullptr;

// The type and the whole text must match, so a warning with the same words or a longer debug line
// is forwarded but not counted. Forwarding keeps the replaced handler's own treatment of messages
// working while the count runs.
void countingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg && message == QLatin1String("~Con"))
        ++conMessages;
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

// Lets an Ending travel through a QVariant, as the test table's column and QFETCH need. The macro
// specialises a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Ending)

class TestConnectDialog : public QObject
{
    Q_OBJECT

private slots:
    void windowFlags();
    // QtTest runs a slot ending in _data first, then calls the slot of the same name without the
    // suffix once per row; the two names must stay in step.
    void objectNamesAndTexts_data();
    void objectNamesAndTexts();
    void form();
    void prefilledValues_data();
    void prefilledValues();
    void typingStopsAt36();
    void endings_data();
    void endings();
    void mnemonicsFocusBuddies();
    void tabOrder();
    void destructionMessageOncePerOpening();
};

void TestConnectDialog::windowFlags()
{
    // The parent is declared before the dialog so that the dialog is destroyed first. In the
    // reverse order the parent would delete a child that lives on the stack.
    QWidget parent;
    FMConnect dialog(QStringLiteral("127.0.0.1"), 1248, &parent);
    const Qt::WindowFlags flags = dialog.windowFlags();
    // The window type is compared as a whole because types share bits: Qt::Tool (0xb) contains the
    // bits of Qt::Dialog (0x3), so testing the flag alone would accept a tool window too.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    QCOMPARE(dialog.parentWidget(), &parent);
}

void TestConnectDialog::objectNamesAndTexts_data()
{
    QTest::addColumn<QString>("name");
    // The rows wrap this value in QByteArray explicitly, since a plain string literal streamed
    // into a row becomes a QString and would not match the column's type.
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("text");

    QTest::newRow("dialog") << "ConnectUI" << QByteArray("windowTitle") << "Polyband Verbindung";
    QTest::newRow("network") << "network" << QByteArray("title") << "Netzwerkverbindung herstellen";
    QTest::newRow("lhost") << "lhost" << QByteArray("text") << "&Host:";
    QTest::newRow("lport") << "lport" << QByteArray("text") << "&Port:";
    QTest::newRow("Bset") << "Bset" << QByteArray("text") << "Verbinden";
    QTest::newRow("Bcancel") << "Bcancel" << QByteArray("text") << "Abbrechen";
}

void TestConnectDialog::objectNamesAndTexts()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, property);
    QFETCH(QString, text);

    FMConnect dialog(QStringLiteral("127.0.0.1"), 1248, nullptr);
    // findChild() searches descendants only, so the dialog's own name has to be handled
    // separately.
    QObject *target = name == dialog.objectName() ? static_cast<QObject *>(&dialog)
                                                  : dialog.findChild<QObject *>(name);
    QVERIFY2(target, qPrintable(name));
    // An unknown property yields an invalid QVariant and thus an empty string, which fails here
    // because no row expects an empty text.
    QCOMPARE(target->property(property.constData()).toString(), text);
}

void TestConnectDialog::form()
{
    FMConnect dialog(QStringLiteral("127.0.0.1"), 1248, nullptr);
    const Ui::ConnectUI &ui = dialog.ui;

    QCOMPARE(dialog.objectName(), QStringLiteral("ConnectUI"));
    // findChild() needs both the type and the object name to match and gives null otherwise, so
    // each comparison ties a name to the very object behind the form's pointer.
    QCOMPARE(dialog.findChild<QVBoxLayout *>("verticalLayout"), ui.verticalLayout);
    QCOMPARE(dialog.findChild<QGroupBox *>("network"), ui.network);
    QCOMPARE(dialog.findChild<QGridLayout *>("gridLayout"), ui.gridLayout);
    QCOMPARE(dialog.findChild<QLabel *>("lhost"), ui.lhost);
    QCOMPARE(dialog.findChild<QLineEdit *>("host"), ui.host);
    QCOMPARE(dialog.findChild<QLabel *>("lport"), ui.lport);
    QCOMPARE(dialog.findChild<QSpinBox *>("port"), ui.port);
    QCOMPARE(dialog.findChild<QHBoxLayout *>("_2"), ui._2);
    QCOMPARE(dialog.findChild<QPushButton *>("Bset"), ui.Bset);
    QCOMPARE(dialog.findChild<QPushButton *>("Bcancel"), ui.Bcancel);

    QCOMPARE(dialog.layout(), ui.verticalLayout);
    QCOMPARE(ui.network->layout(), ui.gridLayout);
    QCOMPARE(ui.gridLayout->itemAtPosition(0, 0)->widget(), ui.lhost);
    QCOMPARE(ui.gridLayout->itemAtPosition(0, 1)->widget(), ui.host);
    QCOMPARE(ui.gridLayout->itemAtPosition(1, 0)->widget(), ui.lport);
    QCOMPARE(ui.gridLayout->itemAtPosition(1, 1)->widget(), ui.port);
    QCOMPARE(ui._2->count(), 2);
    QCOMPARE(ui._2->itemAt(0)->widget(), ui.Bset);
    QCOMPARE(ui._2->itemAt(1)->widget(), ui.Bcancel);

    QCOMPARE(ui.lhost->buddy(), ui.host);
    QCOMPARE(ui.lport->buddy(), ui.port);
    // The default button is what Return in a field triggers; the accepting key rows of
    // endings_data() rely on it.
    QVERIFY(ui.Bset->isDefault());
    QVERIFY(!ui.Bcancel->isDefault());
    QCOMPARE(ui.host->maxLength(), 36);
    QCOMPARE(ui.port->minimum(), 80);
    QCOMPARE(ui.port->maximum(), 65535);
}

void TestConnectDialog::prefilledValues_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("shownHost");
    QTest::addColumn<int>("shownPort");

    const QString h = QStringLiteral("server.example");
    // Ports outside 80 to 65535 are moved to the nearer limit, not refused: 79 shows as 80, 65536
    // as 65535. Rows sit on both sides of each limit.
    QTest::newRow("port 0") << h << 0 << h << 80;
    QTest::newRow("port 79") << h << 79 << h << 80;
    QTest::newRow("port 80") << h << 80 << h << 80;
    QTest::newRow("port 1248") << h << 1248 << h << 1248;
    QTest::newRow("port 65535") << h << 65535 << h << 65535;
    QTest::newRow("port 65536") << h << 65536 << h << 65535;
    QTest::newRow("port -1") << h << -1 << h << 80;
    QTest::newRow("port 100000") << h << 100000 << h << 65535;

    // 26 letters and 10 digits make exactly 36 characters, the field's maximum. One more, the "!",
    // is cut off, and the doubled string of 72 keeps just its first half.
    const QString h36 = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    QTest::newRow("host of 36") << h36 << 4001 << h36 << 4001;
    QTest::newRow("host of 37") << h36 + QLatin1Char('!') << 4001 << h36 << 4001;
    QTest::newRow("host of 72") << h36 + h36 << 4001 << h36 << 4001;
    // Blanks at the ends and in the middle must survive, so the host is not trimmed.
    QTest::newRow("host with blanks")
        << QStringLiteral("  a b  ") << 4001 << QStringLiteral("  a b  ") << 4001;
    QTest::newRow("empty host") << QString() << 4001 << QString() << 4001;
}

void TestConnectDialog::prefilledValues()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, shownHost);
    QFETCH(int, shownPort);

    FMConnect dialog(host, port, nullptr);
    QCOMPARE(dialog.ui.host->text(), shownHost);
    QCOMPARE(dialog.hostName(), shownHost);
    QCOMPARE(dialog.ui.port->value(), shownPort);
}

void TestConnectDialog::typingStopsAt36()
{
    // 26 letters and 9 digits leave room for one more character: of "XYZ" only the X gets in, and
    // the later Q changes nothing.
    const QString h35 = QStringLiteral("abcdefghijklmnopqrstuvwxyz012345678");
    FMConnect dialog(h35, 1248, nullptr);
    QTest::keyClicks(dialog.ui.host, QStringLiteral("XYZ"));
    QCOMPARE(dialog.hostName(), h35 + QLatin1Char('X'));
    QTest::keyClicks(dialog.ui.host, QStringLiteral("Q"));
    QCOMPARE(dialog.hostName(), h35 + QLatin1Char('X'));

    dialog.ui.host->clear();
    QTest::keyClicks(dialog.ui.host, QString(40, QLatin1Char('h')));
    QCOMPARE(dialog.hostName(), QString(36, QLatin1Char('h')));
}

void TestConnectDialog::endings_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("result");

    QTest::newRow("Return in host") << Ending::ReturnInHost << int(QDialog::Accepted);
    QTest::newRow("Return in port") << Ending::ReturnInPort << int(QDialog::Accepted);
    QTest::newRow("Enter in port") << Ending::EnterInPort << int(QDialog::Accepted);
    QTest::newRow("click Verbinden") << Ending::ClickSet << int(QDialog::Accepted);
    QTest::newRow("Escape in host") << Ending::EscapeInHost << int(QDialog::Rejected);
    QTest::newRow("Escape in port") << Ending::EscapeInPort << int(QDialog::Rejected);
    QTest::newRow("close") << Ending::CloseWindow << int(QDialog::Rejected);
    QTest::newRow("click Abbrechen") << Ending::ClickCancel << int(QDialog::Rejected);
}

void TestConnectDialog::endings()
{
    QFETCH(Ending, ending);
    QFETCH(int, result);

    QWidget parent;
    FMConnect dialog(QStringLiteral("server.example"), 4321, &parent);
    bool hostFocusedAtOpening = false;
    // Registered before exec(), which blocks until the dialog ends; the gesture has to come from
    // inside that call.
    onNextModal([&](QWidget *modal) {
        if (modal != &dialog) {
            modal->close();
            return;
        }
        // The result is stored and checked after exec(). A failing QVERIFY here would leave only
        // the lambda, before any gesture had ended the dialog. The wait comes first because a
        // widget has focus only in the active window.
        hostFocusedAtOpening = QTest::qWaitForWindowActive(&dialog) && dialog.ui.host->hasFocus();
        switch (ending) {
        case Ending::ReturnInHost:
            QTest::keyClick(dialog.ui.host, Qt::Key_Return);
            break;
        case Ending::ReturnInPort:
            QTest::keyClick(dialog.ui.port, Qt::Key_Return);
            break;
        case Ending::EnterInPort:
            QTest::keyClick(dialog.ui.port, Qt::Key_Enter, Qt::KeypadModifier);
            break;
        case Ending::ClickSet:
            QTest::mouseClick(dialog.ui.Bset, Qt::LeftButton);
            break;
        case Ending::EscapeInHost:
            QTest::keyClick(dialog.ui.host, Qt::Key_Escape);
            break;
        case Ending::EscapeInPort:
            QTest::keyClick(dialog.ui.port, Qt::Key_Escape);
            break;
        case Ending::CloseWindow:
            dialog.close();
            break;
        case Ending::ClickCancel:
            QTest::mouseClick(dialog.ui.Bcancel, Qt::LeftButton);
            break;
        }
        // A key that did not end the dialog must not leave the test hanging.
        if (dialog.isVisible()) {
            qWarning("the dialog is still open");
            // -1 is neither Accepted (1) nor Rejected (0), so the comparison after exec() fails in
            // every row that ends up here.
            dialog.done(-1);
        }
    });
    const int got = dialog.exec();

    QCOMPARE(got, result);
    QVERIFY(hostFocusedAtOpening);
    // However the dialog ended, its values can still be read and are unchanged by the gesture.
    QCOMPARE(dialog.hostName(), QStringLiteral("server.example"));
    QCOMPARE(dialog.ui.port->value(), 4321);
}

void TestConnectDialog::mnemonicsFocusBuddies()
{
    FMConnect dialog(QStringLiteral("server.example"), 4321, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QTRY_VERIFY(dialog.ui.host->hasFocus());

    // The letter comes from the label's text, "&Port:", and the label passes the focus to its
    // buddy, the spin box.
    QTest::keyClick(&dialog, Qt::Key_P, Qt::AltModifier);
    QTRY_VERIFY(dialog.ui.port->hasFocus());
    QTest::keyClick(&dialog, Qt::Key_H, Qt::AltModifier);
    QTRY_VERIFY(dialog.ui.host->hasFocus());

    // From a button too, and the text fields keep their contents.
    dialog.ui.Bcancel->setFocus();
    QTRY_VERIFY(dialog.ui.Bcancel->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_P, Qt::AltModifier);
    QTRY_VERIFY(dialog.ui.port->hasFocus());
    QCOMPARE(dialog.hostName(), QStringLiteral("server.example"));
    QCOMPARE(dialog.ui.port->value(), 4321);
    QVERIFY(dialog.isVisible());
}

void TestConnectDialog::tabOrder()
{
    FMConnect dialog(QStringLiteral("server.example"), 4321, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QTRY_VERIFY(dialog.ui.host->hasFocus());

    // The focus starts in the host field, so four Tabs visit these widgets in turn and end where
    // they began.
    const QList<QWidget *> order = {dialog.ui.port, dialog.ui.Bset, dialog.ui.Bcancel,
                                    dialog.ui.host};
    for (QWidget *next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY2(next->hasFocus(), qPrintable(next->objectName()));
    }
    // The focus is now on the last entry, the host field, so going back starts one before it:
    // indexes 2, 1, 0, which are Bcancel, Bset and port. The signed index lets the loop end below
    // zero.
    for (qsizetype i = order.size() - 2; i >= 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY2(order.at(i)->hasFocus(), qPrintable(order.at(i)->objectName()));
    }
}

// The window opens the dialog; it says "~Con" once each time, when the dialog goes.
void TestConnectDialog::destructionMessageOncePerOpening()
{
    MessageBoxCatcher boxes;
    FMRemote window;
    QTcpSocket *socket = FMRemoteProbe::socket(window);
    // Settled means that the socket is neither connecting nor closing and no modal widget is open,
    // so the next modal widget is the one the test asks for.
    auto settled = [socket]() {
        return (socket->state() == QAbstractSocket::UnconnectedState
                || socket->state() == QAbstractSocket::ConnectedState)
               && !QApplication::activeModalWidget();
    };
    QTRY_VERIFY(settled());

    conMessages = 0;
    previousHandler = qInstallMessageHandler(countingHandler);
    struct Restore
    {
        // A failing check returns from the test early, and the destructor puts the handler back
        // even then. Being declared after the window, it also runs before the window is destroyed.
        ~Restore() { qInstallMessageHandler(previousHandler); }
    } restore;

    // Starts at -1 so that a callback that never ran is told apart from a count of 0.
    int whileOpen = -1;
    QWidget *dialogParent = nullptr;
    onNextModal([&](QWidget *modal) {
        whileOpen = conMessages;
        dialogParent = modal->parentWidget();
        modal->close();
    });
    FMRemoteProbe::onConnect(window);
    QCOMPARE(whileOpen, 0);
    QCOMPARE(dialogParent, &window);
    // Checked straight after onConnect() returns: by then the dialog must already be destroyed,
    // not merely hidden.
    QCOMPARE(conMessages, 1);

    // The second opening ends accepted; it is destroyed just the same.
    onNextModal([&](QWidget *modal) {
        whileOpen = conMessages;
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->accept();
        else
            modal->close();
    });
    FMRemoteProbe::onConnect(window);
    // The 1 is left from the first opening; the second dialog has added nothing while it is still
    // open.
    QCOMPARE(whileOpen, 1);
    QCOMPARE(conMessages, 1 + 1);
    QTRY_VERIFY(settled());
    // Counted again once things have settled, to show that no further message came late.
    QCOMPARE(conMessages, 2);
}

QTEST_MAIN(TestConnectDialog)
#include "tst_connectdialog.moc"
