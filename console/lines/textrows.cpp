// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "textrows.h"

#include <QAbstractItemModel>

#include <algorithm>

namespace {

// The fewest slots kept: a short list never counts its rows anew.
constexpr int MinCapacity = 1024;
// A text changed on more rows than this at once is read anew for every row.
constexpr int RowsChangedOneByOne = 64;

} // namespace

TextRows::TextRows(QAbstractItemModel *list, QObject *owner) : QObject(owner), model(list)
{
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &under, int first, int last) {
                if (!under.isValid())
                    inserted(first, last);
            });
    // Before the rows go, while their places are still those counted.
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &under, int first, int last) {
                if (!under.isValid())
                    aboutToRemove(first, last);
            });
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                if (from.parent().isValid() || from.column() > 0 || to.column() < 0)
                    return;
                if (roles.isEmpty() || roles.contains(Qt::DisplayRole)
                    || roles.contains(Qt::EditRole))
                    changed(from.row(), to.row());
            });
    // A sort or a move keeps the texts but not the places: the marks go
    // with the rows through persistent indexes, and the rows are counted anew.
    connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this,
            &TextRows::keepMarksOverLayout);
    connect(model, &QAbstractItemModel::layoutChanged, this, &TextRows::restoreMarksAfterLayout);
    connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, &TextRows::keepMarksOverLayout);
    connect(model, &QAbstractItemModel::rowsMoved, this, &TextRows::restoreMarksAfterLayout);
    // A clear: nothing is left to remove.
    connect(model, &QAbstractItemModel::modelReset, this, [this]() { recount({}); });
    recount({});
}

int TextRows::count(const QString &text) const
{
    const auto it = unmarked.constFind(text);
    return it == unmarked.constEnd() ? 0 : int(it->size());
}

void TextRows::removeAll(const QString &text)
{
    const auto it = unmarked.find(text);
    if (it == unmarked.end())
        return;
    // In ascending order: taken from the back, the last rows go first, and
    // each removal moves as few of the model's rows as can be.
    for (const int slot : *it) {
        states[size_t(slot)] |= Marked;
        toRemove.push_back(slot);
    }
    markedRows += int(it->size());
    unmarked.erase(it);
}

int TextRows::removeMarked(int maxRows)
{
    int removed = 0;
    while (removed < maxRows && !toRemove.empty()) {
        const int slot = toRemove.back();
        toRemove.pop_back();
        if (states[size_t(slot)] != (Live | Marked))
            continue; // its row went by other means
        const int last = rowOf(slot);
        int first = last;
        // Marked rows right above it go in the same removal.
        while (removed + (last - first + 1) < maxRows && !toRemove.empty()) {
            const int next = toRemove.back();
            if (states[size_t(next)] != (Live | Marked)) {
                toRemove.pop_back();
                continue;
            }
            if (rowOf(next) != first - 1)
                break;
            toRemove.pop_back();
            --first;
        }
        if (model->removeRows(first, last - first + 1)) {
            removed += last - first + 1;
            continue;
        }
        // A model that keeps its rows: they stay, no longer marked, rather
        // than being tried again and again.
        for (int row = first; row <= last; ++row) {
            const int kept = slotAt(row);
            if (states[size_t(kept)] == (Live | Marked)) {
                states[size_t(kept)] = Live;
                --markedRows;
                remember(texts[size_t(kept)], kept);
            }
        }
    }
    return removed;
}

void TextRows::inserted(int first, int last)
{
    if (first == rows) {
        for (int row = first; row <= last; ++row)
            appendSlot(textAt(row), false);
        return;
    }
    // Rows inserted before the end: there are no slots between two rows, so
    // every row is counted anew, the marks kept with the rows they are on.
    const int added = last - first + 1;
    std::vector<bool> marks(size_t(model->rowCount()), false);
    int row = 0;
    for (int slot = 0; slot < usedSlots; ++slot) {
        if (!(states[size_t(slot)] & Live))
            continue;
        const int now = row < first ? row : row + added;
        if ((states[size_t(slot)] & Marked) && now < int(marks.size()))
            marks[size_t(now)] = true;
        ++row;
    }
    recount(marks);
}

void TextRows::aboutToRemove(int first, int last)
{
    // From the last row up: the places of the rows above stay as counted.
    for (int row = last; row >= first; --row) {
        const int slot = slotAt(row);
        if (slot < usedSlots && (states[size_t(slot)] & Live))
            drop(slot);
    }
}

void TextRows::changed(int first, int last)
{
    first = std::max(first, 0);
    last = std::min(last, rows - 1);
    if (last - first >= RowsChangedOneByOne) {
        std::vector<bool> marks(size_t(rows), false);
        int row = 0;
        for (int slot = 0; slot < usedSlots; ++slot) {
            if (states[size_t(slot)] & Live)
                marks[size_t(row++)] = (states[size_t(slot)] & Marked) != 0;
        }
        recount(marks);
        return;
    }
    for (int row = first; row <= last; ++row) {
        const int slot = slotAt(row);
        const QString text = textAt(row);
        QString &known = texts[size_t(slot)];
        if (text == known)
            continue;
        // A marked row stays marked: it was to go before its text changed.
        if (!(states[size_t(slot)] & Marked)) {
            forget(known, slot);
            remember(text, slot);
        }
        known = text;
    }
}

void TextRows::keepMarksOverLayout()
{
    markedOverLayout.clear();
    if (markedRows == 0)
        return;
    int row = 0;
    for (int slot = 0; slot < usedSlots; ++slot) {
        if (!(states[size_t(slot)] & Live))
            continue;
        if (states[size_t(slot)] & Marked)
            markedOverLayout.append(QPersistentModelIndex(model->index(row, 0)));
        ++row;
    }
}

void TextRows::restoreMarksAfterLayout()
{
    std::vector<bool> marks(size_t(model->rowCount()), false);
    for (const QPersistentModelIndex &index : std::as_const(markedOverLayout)) {
        if (index.isValid() && !index.parent().isValid() && index.row() < int(marks.size()))
            marks[size_t(index.row())] = true;
    }
    markedOverLayout.clear();
    recount(marks);
}

// Reads every row's text from the model; marks[row] tells which are marked.
void TextRows::recount(const std::vector<bool> &marks)
{
    const int count = model->rowCount();
    const size_t room = size_t(std::max(MinCapacity, 2 * count + 2));
    texts.assign(room, QString());
    states.assign(room, 0);
    for (int row = 0; row < count; ++row) {
        texts[size_t(row)] = textAt(row);
        const bool mark = size_t(row) < marks.size() && marks[size_t(row)];
        states[size_t(row)] = mark ? Live | Marked : Live;
    }
    usedSlots = count;
    reindex();
}

// Numbers the live slots anew from 0, in the same order, with room for as
// many appends again as there are rows. The lists of slots keep their
// order and are only renumbered.
void TextRows::compact()
{
    const size_t room = size_t(std::max(MinCapacity, 2 * rows + 2));
    std::vector<QString> keptTexts(room);
    std::vector<quint8> keptStates(room, 0);
    std::vector<int> renumbered(size_t(usedSlots), -1);
    int next = 0;
    for (int slot = 0; slot < usedSlots; ++slot) {
        if (!(states[size_t(slot)] & Live))
            continue;
        keptTexts[size_t(next)] = std::move(texts[size_t(slot)]);
        keptStates[size_t(next)] = states[size_t(slot)];
        renumbered[size_t(slot)] = next++;
    }
    texts.swap(keptTexts);
    states.swap(keptStates);
    usedSlots = next;

    for (std::vector<int> &ofText : unmarked) {
        for (int &slot : ofText)
            slot = renumbered[size_t(slot)];
    }
    std::vector<int> stillToRemove;
    for (const int slot : toRemove) {
        if (renumbered[size_t(slot)] >= 0 && (states[size_t(renumbered[size_t(slot)])] & Marked))
            stillToRemove.push_back(renumbered[size_t(slot)]);
    }
    toRemove.swap(stillToRemove);
    buildTree();
}

// Builds the tree, the unmarked slots of each text and the slots to remove
// from the texts and states of the slots.
void TextRows::reindex()
{
    unmarked.clear();
    toRemove.clear();
    rows = 0;
    markedRows = 0;
    for (int slot = 0; slot < usedSlots; ++slot) {
        if (!(states[size_t(slot)] & Live))
            continue;
        ++rows;
        if (states[size_t(slot)] & Marked) {
            toRemove.push_back(slot);
            ++markedRows;
        } else {
            unmarked[texts[size_t(slot)]].push_back(slot);
        }
    }
    buildTree();
}

void TextRows::buildTree()
{
    tree.assign(texts.size() + 1, 0);
    for (int slot = 0; slot < usedSlots; ++slot) {
        if (states[size_t(slot)] & Live)
            tree[size_t(slot) + 1] = 1;
    }
    // Each node of the tree adds its sum to the node that covers it.
    for (int i = 1; i <= capacity(); ++i) {
        const int up = i + (i & -i);
        if (up <= capacity())
            tree[size_t(up)] += tree[size_t(i)];
    }
}

QString TextRows::textAt(int row) const
{
    return model->index(row, 0).data(Qt::DisplayRole).toString();
}

void TextRows::appendSlot(const QString &text, bool mark)
{
    if (usedSlots == capacity())
        compact();
    const int slot = usedSlots++;
    texts[size_t(slot)] = text;
    states[size_t(slot)] = mark ? Live | Marked : Live;
    addLive(slot, 1);
    ++rows;
    if (mark) {
        toRemove.push_back(slot);
        ++markedRows;
    } else {
        remember(text, slot);
    }
}

void TextRows::drop(int slot)
{
    if (states[size_t(slot)] & Marked)
        --markedRows;
    else
        forget(texts[size_t(slot)], slot);
    states[size_t(slot)] = 0;
    texts[size_t(slot)] = QString();
    addLive(slot, -1);
    --rows;
}

void TextRows::forget(const QString &text, int slot)
{
    const auto it = unmarked.find(text);
    if (it == unmarked.end())
        return;
    std::vector<int> &ofText = *it;
    if (!ofText.empty() && ofText.back() == slot) {
        ofText.pop_back();
    } else {
        const auto at = std::lower_bound(ofText.begin(), ofText.end(), slot);
        if (at != ofText.end() && *at == slot)
            ofText.erase(at);
    }
    if (ofText.empty())
        unmarked.erase(it);
}

void TextRows::remember(const QString &text, int slot)
{
    std::vector<int> &ofText = unmarked[text];
    if (ofText.empty() || ofText.back() < slot)
        ofText.push_back(slot);
    else
        ofText.insert(std::lower_bound(ofText.begin(), ofText.end(), slot), slot);
}

void TextRows::addLive(int slot, int delta)
{
    for (int i = slot + 1; i <= capacity(); i += i & -i)
        tree[size_t(i)] += delta;
}

// How many live ofText come before slot: the row of a live slot.
int TextRows::rowOf(int slot) const
{
    int before = 0;
    for (int i = slot; i > 0; i -= i & -i)
        before += tree[size_t(i)];
    return before;
}

// The live slot that holds the given row (capacity() when there is none).
int TextRows::slotAt(int row) const
{
    int slot = 0;
    int remaining = row + 1;
    int step = 1;
    while (step * 2 <= capacity())
        step *= 2;
    for (; step > 0; step /= 2) {
        const int next = slot + step;
        if (next <= capacity() && tree[size_t(next)] < remaining) {
            slot = next;
            remaining -= tree[size_t(next)];
        }
    }
    return slot;
}
