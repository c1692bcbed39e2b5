// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "accessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>
#include <QWidget>

// The texts are German like everything the window shows. They are not
// passed through a translator: none is ever installed, and the visible
// texts they follow are fixed as well.

namespace {

// The child of `top` (at any depth) that its form names so.
template<typename Widget = QWidget>
Widget *named(const QWidget *top, const char *objectName)
{
    return top->findChild<Widget *>(QLatin1String(objectName));
}

void describe(QWidget *widget, const QString &name, const QString &description)
{
    if (!widget)
        return;
    widget->setAccessibleName(name);
    widget->setAccessibleDescription(description);
}

// A list that gets the focus tells a screen reader first of its current
// entry (Qt sends that while the focus arrives), then of the list itself,
// which the screen reader presents last: "Liste mit 3 Einträgen", and the
// entry that Return or Delete acts on goes unnamed. Once the list has the
// focus, its current entry is told as the one focused, as Qt tells it when
// the current entry changes.
class CurrentEntryOnFocus : public QObject
{
public:
    explicit CurrentEntryOnFocus(QListWidget *watched) : QObject(watched), list(watched)
    {
        list->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Qt tells of the list once the focus event has been delivered.
        if (event->type() == QEvent::FocusIn && QAccessible::isActive())
            QMetaObject::invokeMethod(
                this, [this]() { present(); }, Qt::QueuedConnection);
        return false;
    }

private:
    void present()
    {
        const QModelIndex current = list->currentIndex();
        if (!QAccessible::isActive() || !list->hasFocus() || !current.isValid())
            return;
        QAccessibleEvent event(list, QAccessible::Focus);
        event.setChild(current.row());
        QAccessible::updateAccessibility(&event);
    }

    QListWidget *list;
};

// The about box's link as a screen reader sees it: an object of the link
// role, the only child of the text's label, focused while the label's
// keyboard focus is on the link (the label selects the link's text then),
// and followed by its action as Return follows it. Qt's own interface of a
// label has no children, so the label gets one of its own (AboutTextInterface)
// with the same role, name and description.
class AboutLink : public QObject
{
public:
    AboutLink(QLabel *text, const QString &linkText, const QUrl &address)
        : QObject(text), label(text), words(linkText), url(address)
    {
        label->installEventFilter(this);
    }

    QLabel *owner() const { return label; }
    QString text() const { return words; }
    QUrl address() const { return url; }
    bool focused() const { return label->hasFocus() && label->hasSelectedText(); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Tab and Shift+Tab move the label's keyboard focus between its
        // text and its link; what they did is seen once the label has
        // handled them.
        const QEvent::Type type = event->type();
        if (QAccessible::isActive()
            && (type == QEvent::KeyPress || type == QEvent::FocusIn || type == QEvent::FocusOut))
            QMetaObject::invokeMethod(
                this, [this]() { tell(); }, Qt::QueuedConnection);
        return false;
    }

private:
    void tell()
    {
        const bool now = focused();
        if (now == wasFocused)
            return;
        wasFocused = now;
        if (now) {
            QAccessibleEvent event(this, QAccessible::Focus);
            QAccessible::updateAccessibility(&event);
        } else if (label->hasFocus()) {
            // Back on the label's text.
            QAccessibleEvent event(label, QAccessible::Focus);
            QAccessible::updateAccessibility(&event);
        }
    }

    QLabel *label;
    const QString words;
    const QUrl url;
    bool wasFocused = false;
};

class AboutLinkInterface : public QAccessibleObject, public QAccessibleActionInterface
{
public:
    explicit AboutLinkInterface(AboutLink *object) : QAccessibleObject(object), link(object) {}

    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(link->owner());
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return link->text();
        case QAccessible::Value:
            return link->address().toString();
        case QAccessible::Description:
            return QStringLiteral("Die Eingabetaste öffnet die Projektseite im Browser.");
        default:
            return QString();
        }
    }
    QAccessible::Role role() const override { return QAccessible::Link; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.focusable = true;
        s.focused = link->focused();
        s.linked = true;
        return s;
    }
    QRect rect() const override
    {
        const QLabel *label = link->owner();
        return QRect(label->mapToGlobal(QPoint(0, 0)), label->size());
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface
                   ? static_cast<QAccessibleActionInterface *>(this)
                   : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        if (name == pressAction())
            QDesktopServices::openUrl(link->address());
    }
    QStringList keyBindingsForAction(const QString &) const override
    {
        return {QStringLiteral("Return")};
    }

private:
    AboutLink *link;
};

// The text's label: what Qt's interface of a label with rich text says (the
// text as plain words for its name, its description), and the link as its
// child.
class AboutTextInterface : public QAccessibleWidget
{
public:
    AboutTextInterface(QLabel *label, AboutLink *object)
        : QAccessibleWidget(label, QAccessible::StaticText), link(object)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !widget()->accessibleName().isEmpty())
            return QAccessibleWidget::text(t);
        QTextDocument document;
        document.setHtml(static_cast<QLabel *>(widget())->text());
        return document.toPlainText();
    }
    int childCount() const override { return 1; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(link) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && child->object() == link ? 0 : -1;
    }

private:
    AboutLink *link;
};

// The first link of a label's rich text: its text and address.
bool firstLink(const QLabel *label, QString &text, QUrl &address)
{
    QTextDocument document;
    document.setHtml(label->text());
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().isAnchor()) {
                text = fragment.text();
                address = QUrl(fragment.charFormat().anchorHref());
                return true;
            }
        }
    }
    return false;
}

} // namespace

void describeMainWindow(QWidget *window)
{
    describe(named(window, "run"), QStringLiteral("Kommando"),
             QStringLiteral("Kommando an den Server. Die Eingabetaste sendet es; Pfeil hoch und "
                            "runter holen frühere Kommandos aus der Historie."));
    describe(named(window, "history"), QStringLiteral("Kommando Historie"),
             QStringLiteral("Die gesendeten Kommandos. Eingabetaste oder Doppelklick übernimmt "
                            "eines in die Kommandozeile, F2 bearbeitet es."));
    describe(named(window, "registered"), QStringLiteral("Registriert für Ereignisse"),
             QStringLiteral("Die Ereignisse, für die dieser Client registriert ist. Eingabetaste, "
                            "Entf oder Doppelklick meldet eines ab."));
    describe(named(window, "events"), QStringLiteral("Server Ereignisse"),
             QStringLiteral("Jede Zeile, die der Server sendet; neue Zeilen werden angesagt."));
    for (const char *list : {"history", "registered"}) {
        if (auto *entries = named<QListWidget>(window, list))
            new CurrentEntryOnFocus(entries);
    }
}

void describeAboutBox(QWidget *box)
{
    describe(named(box, "label_2"), QStringLiteral("Velmora Funktechnik"),
             QStringLiteral("Logo des Herstellers"));
    describe(named(box, "label_3"), QStringLiteral("Sendemast"),
             QStringLiteral("Bild eines Sendemasts mit Funkwellen"));
    // Tab reaches the text, a second Tab its link, and Return follows the
    // link (Return elsewhere still presses Ok); the label keeps handing
    // the address to the browser, as a click does.
    auto *label = named<QLabel>(box, "label");
    if (!label)
        return;
    label->setTextInteractionFlags(label->textInteractionFlags() | Qt::LinksAccessibleByKeyboard);
    label->setAccessibleDescription(QStringLiteral(
        "Link zur Projektseite Polyband: ein zweites Tab wählt ihn, die Eingabetaste öffnet ihn im Browser."));
    QString text;
    QUrl address;
    if (firstLink(label, text, address)) {
        auto *link = new AboutLink(label, text, address);
        link->setObjectName(QStringLiteral("link"));
        QAccessible::registerAccessibleInterface(new AboutLinkInterface(link));
        // Qt may have made its own interface for the label already (setting
        // its text tells a screen reader); the dialog is not shown yet, so
        // no screen reader has seen it.
        if (QAccessibleInterface *stock = QAccessible::queryAccessibleInterface(label))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(stock));
        QAccessible::registerAccessibleInterface(new AboutTextInterface(label, link));
    }
}
