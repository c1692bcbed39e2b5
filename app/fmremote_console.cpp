// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "fmremote.h"

#include "announcer.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>

#include <functional>
#include <utility>

// Operator console: command line, history and the unregister gesture.

namespace {

// Return, Enter or Delete on the registered list's current entry. The
// list's own itemActivated cannot stand in for these keys: a double click
// raises it as well (the event would be unregistered twice), and on
// desktops that activate on a single click, so would a mere click.
class UnregisterKeys : public QObject
{
public:
    UnregisterKeys(QListWidget *registered, std::function<void(QListWidgetItem *)> onChosen)
        : QObject(registered), list(registered), chosen(std::move(onChosen))
    {
        registered->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != list || event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        // Enter and Delete on the keypad count; with Shift, Control, Alt
        // or Meta the key is something else.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Delete:
            break;
        default:
            return false;
        }
        QListWidgetItem *item = list->currentItem();
        if (!item)
            return false;
        chosen(item);
        return true;
    }

private:
    QListWidget *list;
    std::function<void(QListWidgetItem *)> chosen;
};

} // namespace

void FMRemote::unregisterByKeyboard()
{
    new UnregisterKeys(ui.registered, [this](QListWidgetItem *item) { unregister(item); });
}

// Enter in the command line: the line goes to the server exactly as typed,
// blanks included, and into the history; an empty line does nothing.
void FMRemote::runCommand()
{
    const QString command = ui.run->text();
    if (command.isEmpty())
        return;

    // Only the newest entry is compared, with its current (possibly edited)
    // text: the same command is never stored twice in a row.
    QListWidget *history = ui.history;
    const int count = history->count();
    QListWidgetItem *target = count > 0 ? history->item(count - 1) : nullptr;
    if (!target || target->text() != command) {
        target = new QListWidgetItem(command);
        target->setFlags(target->flags() | Qt::ItemIsEditable);
        history->insertItem(history->count(), target);
    }
    history->setCurrentRow(-1);
    history->scrollToItem(target, QAbstractItemView::EnsureVisible);

    sendLine(command);
    announcer->commandSent(command);
    ui.run->clear();
}

// A history entry double-clicked or activated: its text goes into the
// command line, and nothing is sent. A double click can bring both
// signals; copying the same text twice leaves what copying once does.
void FMRemote::runHistory(QListWidgetItem *item)
{
    if (!item)
        return;
    ui.run->setText(item->text());
}

// A registered event double-clicked (or chosen with Return or Delete, see
// unregisterByKeyboard): the server is asked to unregister it.
void FMRemote::unregister(QListWidgetItem *item)
{
    if (!item)
        return;
    // The entry stays until the server confirms with "UNR ok: <name>",
    // which a screen reader speaks as the reply it is.
    const QString command = QStringLiteral("UNR ") + item->text();
    sendLine(command);
    announcer->commandSent(command);
}

// Up and Down in the command line walk the history. The line edit leaves
// both keys unhandled, so they arrive here. No key goes on to the base
// class, whatever it is.
void FMRemote::keyPressEvent(QKeyEvent *event)
{
    // Any modifier at all, the keypad flag included, means no recall.
    if (event->modifiers() != Qt::NoModifier)
        return;
    if (!ui.run->hasFocus())
        return;

    QListWidget *history = ui.history;
    int row = history->currentRow();
    const int count = history->count();

    switch (event->key()) {
    case Qt::Key_Up:
        if (row < 0)
            row = count;
        if (row <= 0)
            return;
        history->setCurrentRow(row - 1);
        break;
    case Qt::Key_Down:
        if (row >= count - 1)
            return;
        history->setCurrentRow(row + 1);
        break;
    default:
        return;
    }

    if (QListWidgetItem *current = history->currentItem())
        ui.run->setText(current->text());
}
