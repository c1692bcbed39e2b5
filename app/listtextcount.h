// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef LISTTEXTCOUNT_H
#define LISTTEXTCOUNT_H

#include <QHash>
#include <QModelIndex>
#include <QObject>
#include <QString>

class QAbstractItemModel;

// How many rows of a list model show each text. It follows the model's own
// signals, so it stays true whoever changes the list (an insertion, a
// removal, a clear or a changed text), and lets a caller learn in constant
// time that no row shows a text, without looking at the rows.
class ListTextCount : public QObject
{
public:
    // Counts the top-level rows of model; lives as long as its parent.
    ListTextCount(QAbstractItemModel *model, QObject *parent);

    int count(const QString &text) const { return counts.value(text); }

private:
    void add(int first, int last, int delta);
    void rebuild();

    QAbstractItemModel *model;
    QHash<QString, int> counts;
};

#endif // LISTTEXTCOUNT_H
