// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "listtextcount.h"

#include <QAbstractItemModel>

ListTextCount::ListTextCount(QAbstractItemModel *list, QObject *owner) : QObject(owner), model(list)
{
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &under, int first, int last) {
                if (!under.isValid())
                    add(first, last, 1);
            });
    // Before the rows go, while their texts can still be read.
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &under, int first, int last) {
                if (!under.isValid())
                    add(first, last, -1);
            });
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &, const QModelIndex &, const QList<int> &roles) {
                // The old text is gone by now; a changed text is rare enough
                // to count everything again.
                if (roles.isEmpty() || roles.contains(Qt::DisplayRole)
                    || roles.contains(Qt::EditRole))
                    rebuild();
            });
    // Moves and sorts keep every text, and so every count.
    connect(model, &QAbstractItemModel::modelReset, this, &ListTextCount::rebuild);
    rebuild();
}

void ListTextCount::add(int first, int last, int delta)
{
    for (int row = first; row <= last; ++row) {
        const QString text = model->index(row, 0).data(Qt::DisplayRole).toString();
        auto it = counts.find(text);
        if (it == counts.end())
            it = counts.insert(text, 0);
        *it += delta;
        if (*it <= 0)
            counts.erase(it);
    }
}

void ListTextCount::rebuild()
{
    counts.clear();
    add(0, model->rowCount() - 1, 1);
}
