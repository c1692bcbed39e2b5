// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Server text is shown, never interpreted: markup, entities and the
// characters that structure a plain-text document stay literal wherever a
// received line ends up, and no received text reaches a title, a label or a
// message box.

#include <QtTest>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>

#include "testsupport.h"

namespace {

// Each line is distinctive enough to be found wherever it might leak to.
const QStringList MarkupLines{
    QStringLiteral("<b>x</b>"),
    QStringLiteral("<img src=file:///etc/passwd>"),
    QStringLiteral("<a href=\"http://x.invalid\">y</a>"),
    QStringLiteral("&lt;"),
    QStringLiteral("&amp;amp; &#65; &nbsp;"),
    QStringLiteral("<style>p { color: red }</style>"),
    QStringLiteral("<!DOCTYPE html><html><head><title>T</title></head><body>z</body></html>"),
    QStringLiteral("<qt><table><tr><td>cell</td></tr></table></qt>"),
    QStringLiteral("<script>alert(1)</script><br><hr/>"),
    QStringLiteral("<font color=red size=7>big</font> <u>u</u> <i>i</i>"),
};

// Bits of the lines above that no text of the program itself contains.
const QStringList Leaks{
    QStringLiteral("<b>"),     QStringLiteral("passwd"), QStringLiteral("x.invalid"),
    QStringLiteral("&lt;"),    QStringLiteral("&amp;"),  QStringLiteral("<style"),
    QStringLiteral("DOCTYPE"), QStringLiteral("cell"),   QStringLiteral("alert"),
    QStringLiteral("<font"),   QStringLiteral("ok: <"),
};

QStringList texts(const QListWidget *list)
{
    QStringList out;
    for (int row = 0; row < list->count(); ++row)
        out << list->item(row)->text();
    return out;
}

} // namespace

class TestMarkup : public RigTest
{
    Q_OBJECT

public:
    TestMarkup() : RigTest(Rig::Shown, LoopbackServer::CommandPort) {}

private slots:
    void eventsPaneIsPlain();
    void registeredEntriesArePlain();
    void nothingElseShowsServerText();
    void oneLineStaysOneLine_data();
    void oneLineStaysOneLine();

private:
    // The server sends the lines; returns once the window has handled them.
    void send(const QStringList &lines);
};

void TestMarkup::send(const QStringList &lines)
{
    server->write((lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    QVERIFY(waitUntilConsumed(rig->window));
}

// Block by block, the pane holds exactly the received text, in the one
// character format a plain document has: no anchors, images, tables,
// frames, weights or colours came out of it.
void TestMarkup::eventsPaneIsPlain()
{
    send(MarkupLines);

    QTextDocument *document = rig->ui().events->document();
    QCOMPARE(FMRemoteProbe::eventsText(rig->window), MarkupLines.join(QLatin1Char('\n')));
    QCOMPARE(document->blockCount(), MarkupLines.size());
    QVERIFY(document->rootFrame()->childFrames().isEmpty());
    QCOMPARE(document->metaInformation(QTextDocument::DocumentTitle), QString());

    const QTextCharFormat plain = document->firstBlock().charFormat();
    int row = 0;
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next(), ++row) {
        QCOMPARE(block.text(), MarkupLines.at(row));
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            QVERIFY(!format.isAnchor());
            QVERIFY(format.anchorHref().isEmpty());
            QVERIFY(!format.isImageFormat());
            QVERIFY(!format.isTableCellFormat());
            QCOMPARE(format, plain);
        }
    }
    for (const QTextFormat &format : document->allFormats()) {
        QVERIFY(!format.isImageFormat());
        QVERIFY(!format.isTableFormat());
        QVERIFY(!format.toCharFormat().isAnchor());
    }

    // Written out as HTML, the pane escapes the markup instead of carrying it.
    const QString html = document->toHtml();
    QVERIFY(html.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;")));
    QVERIFY(html.contains(QStringLiteral("&lt;img src=file:///etc/passwd&gt;")));
    QVERIFY(html.contains(QStringLiteral("&amp;lt;")));
    for (const char *tag : {"<b>", "<img", "<a ", "<table", "<script", "<font", "<u>", "<i>"})
        QVERIFY2(!html.contains(QLatin1String(tag)), tag);
    QCOMPARE(rig->catcher.boxes.size(), 0);
}

// Names from acknowledgements are item texts of a plain list: no item
// widget, no rich-text delegate, nothing in the tool tips.
void TestMarkup::registeredEntriesArePlain()
{
    send({QStringLiteral("REG ok: <b>x</b>"), QStringLiteral("REG ok: <img/src=x>"),
          QStringLiteral("REG ok: &lt;"), QStringLiteral("REG ok: <a\thref=x>y</a>")});

    QListWidget *list = rig->ui().registered;
    QCOMPARE(texts(list), (QStringList{QStringLiteral("<b>x</b>"), QStringLiteral("<img/src=x>"),
                                       QStringLiteral("&lt;"), QStringLiteral("<a")}));
    QVERIFY(qobject_cast<QStyledItemDelegate *>(list->itemDelegate()));
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem *item = list->item(row);
        QCOMPARE(item->type(), int(QListWidgetItem::Type));
        QCOMPARE(list->itemWidget(item), nullptr);
        QVERIFY(item->toolTip().isEmpty());
        QVERIFY(item->statusTip().isEmpty());
        QVERIFY(item->whatsThis().isEmpty());
    }

    // The unregistration goes back as the literal text, and so does the
    // removal when the server confirms it.
    FMRemoteProbe::unregister(rig->window, list->item(0));
    QTRY_COMPARE(server->lines(), QList<QByteArray>{"UNR <b>x</b>"});
    send({QStringLiteral("UNR ok: <b>x</b>")});
    QCOMPARE(list->count(), 3);
}

// After markup on both kinds of line, no property of any object of the
// window (titles, labels, tool tips, status tips, action texts, accessible
// names ...) holds received text, except the pane's text itself, and no box
// has opened. The title names the peer by its address alone.
void TestMarkup::nothingElseShowsServerText()
{
    QStringList lines = MarkupLines;
    for (const QString &line : MarkupLines)
        lines << QStringLiteral("REG ok: ") + line << QStringLiteral("UNR ok: ") + line;
    send(lines);
    QCOMPARE(rig->window.windowTitle(), QStringLiteral("Polyband Client v0.3 - 127.0.0.1"));

    QList<QObject *> objects = rig->window.findChildren<QObject *>();
    objects.prepend(&rig->window);
    int strings = 0;
    for (QObject *object : std::as_const(objects)) {
        const QMetaObject *meta = object->metaObject();
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (property.metaType().id() != QMetaType::QString)
                continue;
            // The pane's own text, and its text control's views of it.
            const bool pane = object == rig->ui().events || object->parent() == rig->ui().events;
            const QByteArray name(property.name());
            if (pane && (name == "plainText" || name == "html" || name == "markdown"))
                continue;
            const QString value = property.read(object).toString();
            ++strings;
            for (const QString &leak : Leaks) {
                QVERIFY2(!value.contains(leak),
                         qPrintable(QStringLiteral("%1::%2 shows \"%3\"")
                                        .arg(QLatin1String(meta->className()),
                                             QLatin1String(property.name()), value)));
            }
        }
    }
    QVERIFY(strings > 100); // the sweep did look at the window's texts
    for (QLabel *label : rig->window.findChildren<QLabel *>()) {
        for (const QString &leak : Leaks)
            QVERIFY(!label->text().contains(leak));
    }
    QCOMPARE(rig->catcher.boxes.size(), 0);
}

void TestMarkup::oneLineStaysOneLine_data()
{
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("shown");

    const QString bad(QChar::ReplacementCharacter);
    QTest::newRow("paragraph separator")
        << QStringLiteral("EVT RT a\u2029REG ok: fake")
        << QStringLiteral("EVT RT a") + bad + QStringLiteral("REG ok: fake");
    QTest::newRow("line separator") << QStringLiteral("EVT RT a\u2028b")
                                    << QStringLiteral("EVT RT a") + bad + QStringLiteral("b");
    QTest::newRow("frame marks") << QStringLiteral("x\uFDD0y\uFDD1z")
                                 << QStringLiteral("x") + bad + QStringLiteral("y") + bad
                                        + QStringLiteral("z");
    QTest::newRow("other controls stay") << QStringLiteral("a\u000bb\u000cc\u0085d\u001ee\uFFFCf")
                                         << QStringLiteral("a\u000bb\u000cc\u0085d\u001ee\uFFFCf");
}

// A received line is one paragraph of the pane, whatever characters it
// holds: the ones a text document would break a line at are shown as
// U+FFFD, so a server cannot make one line look like two. The line's
// meaning is read from the text as received.
void TestMarkup::oneLineStaysOneLine()
{
    QFETCH(QString, received);
    QFETCH(QString, shown);

    send({received, QStringLiteral("REG ok: next")});

    QTextDocument *document = rig->ui().events->document();
    QCOMPARE(document->blockCount(), 2);
    QCOMPARE(document->firstBlock().text(), shown);
    QCOMPARE(document->firstBlock().layout()->lineCount(), 1);
    QCOMPARE(document->lastBlock().text(), QStringLiteral("REG ok: next"));
    QCOMPARE(texts(rig->ui().registered), QStringList{QStringLiteral("next")});
}

QTEST_MAIN(TestMarkup)
#include "tst_markup.moc"
