// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The about dialog as the window's about() opens it: title and flags, size
// limits, the two pictures, the rich text with its link, the ways to close it,
// what a screen reader gets from it, the link reached with Tab, and a fresh
// dialog for every opening.

#include <QtTest>

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTextDocument>
#include <QTranslator>

#include <functional>
#include <memory>

#include "testsupport.h"

namespace {

// What a look at one open dialog found, kept for after it has closed.
struct Seen
{
    QPointer<QDialog> dialog;
    QString title;
    QString text;
    QString okText;
    QSize logoPixmap;
    QSize mastPixmap;
};

QLabel *label(QDialog *d, const char *name)
{
    return d->findChild<QLabel *>(QLatin1String(name));
}

// Opens the dialog through the window's slot; whileOpen runs on it once it is
// the active modal widget, then closeIt closes it (reject, unless given).
// Returns once about() has returned.
void openAbout(FMRemote &w, const std::function<void(QDialog *)> &whileOpen,
               const std::function<void(QDialog *)> &closeIt = {})
{
    bool ran = false;
    onNextModal([&](QWidget *modal) {
        ran = true;
        auto *d = qobject_cast<QDialog *>(modal);
        if (!d) {
            qWarning("the modal widget is not a dialog");
            modal->close();
            return;
        }
        whileOpen(d);
        if (!d->isVisible())
            return;
        if (closeIt)
            closeIt(d);
        if (d->isVisible())
            d->reject();
    });
    FMRemoteProbe::about(w);
    QVERIFY(ran);
}

Seen look(QDialog *d)
{
    Seen s;
    s.dialog = d;
    s.title = d->windowTitle();
    if (QLabel *text = label(d, "label"))
        s.text = text->text();
    if (auto *ok = d->findChild<QPushButton *>(QStringLiteral("okButton")))
        s.okText = ok->text();
    if (QLabel *logo = label(d, "label_2"))
        s.logoPixmap = logo->pixmap().size();
    if (QLabel *mast = label(d, "label_3"))
        s.mastPixmap = mast->pixmap().size();
    return s;
}

// Translates every text into the same word, so that what passes through the
// translation function shows.
class EverythingTranslator : public QTranslator
{
public:
    QString translate(const char *, const char *, const char *, int) const override
    {
        return QStringLiteral("übersetzt");
    }
    bool isEmpty() const override { return false; }
};

bool isReservedExampleHost(const QString &host)
{
    const QString h = host.toLower();
    for (const char *domain : {"example", "example.com", "example.net", "example.org"}) {
        const QString d = QLatin1String(domain);
        if (h == d || h.endsWith(QLatin1Char('.') + d))
            return true;
    }
    return false;
}

// Stands in for the desktop's web browser.
class Browser : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace

class TestAbout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void titleAndFlags();
    void titleIgnoresTranslation();
    void sizeLimits();
    void pictures();
    void richText();
    void accessibleNames_data();
    void accessibleNames();
    void linkByKeyboard();
    void closing_data();
    void closing();
    void twoOpenings();

private:
    MessageBoxCatcher *boxes = nullptr;
    std::unique_ptr<FMRemote> window;
};

void TestAbout::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
    boxes = new MessageBoxCatcher(this);
}

void TestAbout::init()
{
    window = std::make_unique<FMRemote>();
    // No server is wanted here: cancel the start-up connection attempt.
    FMRemoteProbe::socket(*window)->abort();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestAbout::cleanup()
{
    window.reset();
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void TestAbout::titleAndFlags()
{
    openAbout(*window, [this](QDialog *d) {
        QCOMPARE(d->objectName(), QStringLiteral("AboutUI"));
        QCOMPARE(d->windowTitle(), QStringLiteral("Polyband Client v0.3"));
        QCOMPARE(d->windowTitle(), FMRemote::titleBase());
        QCOMPARE(d->parentWidget(), window.get());
        QCOMPARE(d->windowType(), Qt::Dialog);
        QVERIFY(d->windowFlags().testFlag(Qt::WindowSystemMenuHint));
        QVERIFY(!d->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
        QCOMPARE(d->windowModality(), Qt::ApplicationModal);
        QVERIFY(!d->testAttribute(Qt::WA_DeleteOnClose));
    });
}

void TestAbout::titleIgnoresTranslation()
{
    EverythingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    Seen seen;
    openAbout(*window, [&seen](QDialog *d) { seen = look(d); });
    QCoreApplication::removeTranslator(&translator);

    // The form's texts went through the translator, the title did not.
    QCOMPARE(seen.okText, QStringLiteral("übersetzt"));
    QCOMPARE(seen.title, QStringLiteral("Polyband Client v0.3"));
}

void TestAbout::sizeLimits()
{
    openAbout(*window, [](QDialog *d) {
        const QSizePolicy policy = d->sizePolicy();
        QCOMPARE(policy.horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(policy.verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(policy.horizontalStretch(), 0);
        QCOMPARE(policy.verticalStretch(), 0);
        QCOMPARE(d->maximumSize(), QSize(400, 200));

        // As it opens, everything fits within the limit.
        QVERIFY2(d->width() <= 400 && d->height() <= 200,
                 qPrintable(QStringLiteral("%1x%2").arg(d->width()).arg(d->height())));
        QVERIFY(d->layout());
        QVERIFY(d->layout()->totalMinimumSize().width() <= 400);
        QVERIFY(d->layout()->totalMinimumSize().height() <= 200);

        // Asked to grow, it stays within 400 x 200, and so does the mast.
        for (const QSize &wanted :
             {QSize(390, 198), QSize(401, 201), QSize(1000, 800), QSize(400, 900)}) {
            d->resize(wanted);
            QTRY_COMPARE(d->size(), wanted.boundedTo(QSize(400, 200)));
            QLabel *mast = label(d, "label_3");
            QVERIFY(mast);
            QVERIFY(mast->width() <= 60);
            QVERIFY(mast->height() <= 80);
        }
    });
}

void TestAbout::pictures()
{
    openAbout(*window, [](QDialog *d) {
        QLabel *logo = label(d, "label_2");
        QVERIFY(logo);
        QVERIFY(logo->text().isEmpty());
        QVERIFY(!logo->pixmap().isNull());
        QCOMPARE(logo->pixmap().deviceIndependentSize().toSize(), QSize(320, 73));
        // As many pixels as the screen has there: sharp when it is scaled.
        QCOMPARE(logo->pixmap().size(), QSize(320, 73) * d->devicePixelRatio());
        QVERIFY(!logo->hasScaledContents());
        QCOMPARE(logo->alignment(), Qt::Alignment(Qt::AlignCenter));
        // Shown at its own size: the label leaves room for all of it.
        QVERIFY(logo->contentsRect().width() >= 320);
        QVERIFY(logo->contentsRect().height() >= 73);

        QLabel *mast = label(d, "label_3");
        QVERIFY(mast);
        QVERIFY(!mast->pixmap().isNull());
        QCOMPARE(mast->pixmap().size(), QSize(240, 320));
        QVERIFY(mast->hasScaledContents());
        QCOMPARE(mast->maximumSize(), QSize(60, 80));
        // Laid out, the mast is drawn scaled into at most 60 x 80.
        QVERIFY(mast->isVisible());
        QVERIFY(mast->width() > 0 && mast->width() <= 60);
        QVERIFY(mast->height() > 0 && mast->height() <= 80);

        // The logo sits on top, the mast and the text side by side below it.
        QLabel *text = label(d, "label");
        QVERIFY(text);
        QVERIFY(logo->geometry().bottom() <= mast->geometry().top());
        QVERIFY(mast->geometry().right() < text->geometry().left());
    });
}

void TestAbout::richText()
{
    openAbout(*window, [](QDialog *d) {
        QLabel *text = label(d, "label");
        QVERIFY(text);
        QCOMPARE(text->textFormat(), Qt::AutoText);
        QVERIFY(Qt::mightBeRichText(text->text()));
        QVERIFY(text->openExternalLinks());
        QVERIFY(text->textInteractionFlags().testFlag(Qt::LinksAccessibleByMouse));
        QVERIFY(!text->wordWrap());
        QVERIFY(text->text().contains(QLatin1String("name=\"qrichtext\" content=\"1\"")));
        QVERIFY(
            text->text().contains(QLatin1String("font-family:'MS Shell Dlg 2'; font-size:8.25pt")));

        QTextDocument doc;
        doc.setHtml(text->text());
        QStringList paragraphs;
        QList<QPair<QString, QString>> links; // visible text, address
        QTextCharFormat linkFormat;
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
            paragraphs.append(b.text());
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                if (f.charFormat().isAnchor()) {
                    links.append({f.text(), f.charFormat().anchorHref()});
                    linkFormat = f.charFormat();
                }
            }
        }

        // Four paragraphs: the link, "(c) " and the company, the address on
        // two lines, "Tel: " and the number.
        QCOMPARE(paragraphs.size(), 4);
        QCOMPARE(paragraphs.at(0), QStringLiteral("Projektseite Polyband"));
        QVERIFY(paragraphs.at(1).startsWith(QLatin1String("(c) ")));
        QVERIFY(paragraphs.at(1).size() > 4);
        const QStringList address = paragraphs.at(2).split(QChar::LineSeparator);
        QCOMPARE(address.size(), 2);
        QVERIFY(!address.at(0).trimmed().isEmpty());
        QVERIFY(!address.at(1).trimmed().isEmpty());
        QVERIFY(paragraphs.at(3).startsWith(QLatin1String("Tel: ")));
        QVERIFY(paragraphs.at(3).size() > 5);

        // One link, on the project page's text, to a reserved example domain.
        QCOMPARE(links.size(), 1);
        QCOMPARE(links.at(0).first, QStringLiteral("Projektseite Polyband"));
        const QUrl url(links.at(0).second);
        QVERIFY(url.isValid());
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QVERIFY2(isReservedExampleHost(url.host()), qPrintable(url.host()));
        QVERIFY(linkFormat.fontUnderline());
        QCOMPARE(linkFormat.foreground().color(), QColor(0x00, 0x00, 0xff));
    });
}

// The pictures say what they show; the text keeps its own words for its
// name (the link among them) and says how to follow the link.
void TestAbout::accessibleNames_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");

    QTest::newRow("logo") << "label_2" << int(QAccessible::Graphic) << "Velmora Funktechnik";
    QTest::newRow("mast") << "label_3" << int(QAccessible::Graphic) << "Sendemast";
    QTest::newRow("text") << "label" << int(QAccessible::StaticText) << "Projektseite Polyband";
}

void TestAbout::accessibleNames()
{
    QFETCH(QString, object);
    QFETCH(int, role);
    QFETCH(QString, name);

    openAbout(*window, [&](QDialog *d) {
        QLabel *l = label(d, qPrintable(object));
        QVERIFY(l);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(l);
        QVERIFY(iface);
        QCOMPARE(int(iface->role()), role);
        const QString got = iface->text(QAccessible::Name);
        if (object == QLatin1String("label")) {
            // Plain words, no markup, the link's text first.
            QVERIFY2(got.startsWith(name), qPrintable(got));
            QVERIFY2(!got.contains(QLatin1Char('<')), qPrintable(got));
        } else {
            QCOMPARE(got, name);
        }
        QVERIFY(!iface->text(QAccessible::Description).isEmpty());
    });
}

// From the Ok button, Tab goes to the text, its link and on to the button;
// Return on the link hands its address to the browser, and the dialog
// stays open (Return elsewhere still closes it, see closing()).
void TestAbout::linkByKeyboard()
{
    Browser browser;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    auto unsetHandler = qScopeGuard(
        [] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });

    openAbout(*window, [&](QDialog *d) {
        auto *ok = d->findChild<QPushButton *>(QStringLiteral("okButton"));
        QLabel *text = label(d, "label");
        QVERIFY(ok && text);
        QVERIFY(text->textInteractionFlags().testFlag(Qt::LinksAccessibleByMouse));
        QVERIFY(text->textInteractionFlags().testFlag(Qt::LinksAccessibleByKeyboard));
        QVERIFY(text->openExternalLinks());
        d->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(d));
        ok->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), ok);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), text);
        // The first Tab lands on the text, which a screen reader reads; the
        // second on its link, as in any label with links.
        QTest::keyClick(text, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), text);
        QTest::keyClick(text, Qt::Key_Return);
        QTRY_COMPARE(browser.opened.size(), 1);
        QCOMPARE(browser.opened.at(0), QUrl(QStringLiteral("https://polyband.velmora.example/")));
        QVERIFY(d->isVisible());

        QTest::keyClick(text, Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), ok);
    });
    QCOMPARE(browser.opened.size(), 1);
}

void TestAbout::closing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");

    QTest::newRow("Ok button") << "ok" << int(QDialog::Accepted);
    QTest::newRow("Return") << "return" << int(QDialog::Accepted);
    QTest::newRow("Escape") << "escape" << int(QDialog::Rejected);
    QTest::newRow("window close") << "close" << int(QDialog::Rejected);
}

void TestAbout::closing()
{
    QFETCH(QString, how);
    QFETCH(int, result);

    int finished = -1;
    QPointer<QDialog> dialog;
    openAbout(*window, [&](QDialog *d) {
        dialog = d;
        connect(d, &QDialog::finished, d, [&finished](int r) { finished = r; });
        auto *ok = d->findChild<QPushButton *>(QStringLiteral("okButton"));
        QVERIFY(ok);
        QCOMPARE(ok->text(), QStringLiteral("Ok"));
        QVERIFY(ok->minimumWidth() >= 100);
        QVERIFY(ok->width() >= 100);
        // The only button is the default one, so Return presses it.
        QVERIFY(ok->isDefault());

        if (how == QLatin1String("ok"))
            QTest::mouseClick(ok, Qt::LeftButton);
        else if (how == QLatin1String("return"))
            QTest::keyClick(d, Qt::Key_Return);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(d, Qt::Key_Escape);
        else
            d->close();
        // Whatever happens next, the dialog has gone by the gesture alone.
        QVERIFY(!d->isVisible());
    });
    QCOMPARE(finished, result);
    // about() has returned, and its dialog with it.
    QVERIFY(!dialog);
    QVERIFY(window->findChildren<QDialog *>().isEmpty());
}

void TestAbout::twoOpenings()
{
    Seen first, second;
    openAbout(*window, [&first](QDialog *d) { first = look(d); });
    QVERIFY(first.dialog.isNull()); // destroyed when about() returned
    QVERIFY(window->findChildren<QDialog *>().isEmpty());

    openAbout(*window, [&](QDialog *d) {
        second = look(d);
        QVERIFY(second.dialog);
    });
    QVERIFY(second.dialog.isNull());

    // The second dialog was built anew and shows the same as the first.
    QCOMPARE(first.logoPixmap, QSize(320, 73));
    QCOMPARE(first.mastPixmap, QSize(240, 320));
    QCOMPARE(second.logoPixmap, first.logoPixmap);
    QCOMPARE(second.mastPixmap, first.mastPixmap);
    QVERIFY(!first.text.isEmpty());
    QCOMPARE(second.text, first.text);
    QCOMPARE(second.title, first.title);
    QCOMPARE(second.okText, first.okText);
}

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
