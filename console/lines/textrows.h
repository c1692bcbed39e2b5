// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef TEXTROWS_H
#define TEXTROWS_H

#include <QHash>
#include <QList>
#include <QObject>
#include <QPersistentModelIndex>
#include <QString>

#include <vector>

class QAbstractItemModel;

// Which rows of a list model show each text, kept up to date from the
// model's own signals whoever changes it (appends, insertions, removals, a
// clear, a changed text, moves and sorts), and the removal of every row of
// a text in steps.
//
// Each row has a slot: slots are numbered in row order, and a removed row
// leaves its slot unused, so that a row's place is the number of rows in
// the slots before it, counted in a Fenwick tree. Finding the rows of a
// text, and removing one of them, costs O(log n) however long the list is;
// an appended row costs amortised O(1). Only an insertion before the end,
// a move, a sort or a reset counts the rows anew.
//
// removeAll() marks the rows that show a text now; removeMarked() removes
// marked rows, a given number at a time, so that a caller can spread the
// removal of many rows over several passes of the event loop. Rows added
// after removeAll() are not marked, whatever their text.
class TextRows : public QObject
{
public:
    // Follows the top-level rows of model (column 0, display text); lives
    // as long as its parent.
    TextRows(QAbstractItemModel *model, QObject *parent);

    // How many rows show text and are not marked for removal.
    int count(const QString &text) const;
    // Marks every row that shows text for removal.
    void removeAll(const QString &text);
    // How many marked rows are still in the model.
    int marked() const { return markedRows; }
    // Removes up to maxRows of the marked rows from the model, the last
    // rows first and adjacent rows together; returns how many it removed.
    int removeMarked(int maxRows);

private:
    enum : quint8 { Live = 1, Marked = 2 };

    void inserted(int first, int last);
    void aboutToRemove(int first, int last);
    void changed(int first, int last);
    void keepMarksOverLayout();
    void restoreMarksAfterLayout();
    void recount(const std::vector<bool> &marks);
    void compact();
    void reindex();
    void buildTree();

    QString textAt(int row) const;
    void appendSlot(const QString &text, bool mark);
    void drop(int slot);
    void forget(const QString &text, int slot);
    void remember(const QString &text, int slot);

    // The Fenwick tree over the live slots.
    void addLive(int slot, int delta);
    int rowOf(int slot) const;
    int slotAt(int row) const;
    int capacity() const { return int(tree.size()) - 1; }

    QAbstractItemModel *model;
    std::vector<QString> texts; // by slot
    std::vector<quint8> states; // by slot: Live, Marked
    std::vector<int> tree;      // 1-based
    int usedSlots = 0;
    int rows = 0;
    int markedRows = 0;
    // The live slots of each text that are not marked, in ascending order.
    QHash<QString, std::vector<int>> unmarked;
    // The marked slots in the order they are removed, from the back; a slot
    // whose row went by other means is skipped there.
    std::vector<int> toRemove;
    // The marked rows while the model reorders its rows.
    QList<QPersistentModelIndex> markedOverLayout;
};

#endif // TEXTROWS_H
