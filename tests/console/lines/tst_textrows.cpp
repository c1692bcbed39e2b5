// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The registered list's bookkeeping without a window: which rows of a list
// model show each text, the removal of every row of a text in steps, and
// how both follow the model when it is changed by other means.

#include <QtTest>

#include <QListWidget>
#include <QRandomGenerator>
#include <QStringListModel>

#include <algorithm>
#include <climits>
#include <memory>

#include "textrows.h"

namespace {

enum class ModelKind { Strings, ListWidget };

// A list model of one of the two kinds with the bookkeeping on it: a plain
// string list model, and the list widget's own model, which the window's
// registered list is.
class Fixture
{
public:
    explicit Fixture(ModelKind kind)
    {
        if (kind == ModelKind::Strings) {
            strings = std::make_unique<QStringListModel>();
            model = strings.get();
        } else {
            widget = std::make_unique<QListWidget>();
            model = widget->model();
        }
        rows = std::make_unique<TextRows>(model, nullptr);
    }

    // Appends as the window does for a registration; on the string list
    // model an empty row first, then its text.
    void append(const QString &text) { insert(model->rowCount(), text); }
    void insert(int row, const QString &text)
    {
        if (widget) {
            widget->insertItem(row, text);
        } else {
            model->insertRows(row, 1);
            model->setData(model->index(row, 0), text);
        }
    }

    QStringList texts() const
    {
        QStringList out;
        for (int row = 0; row < model->rowCount(); ++row)
            out.append(model->index(row, 0).data().toString());
        return out;
    }

    // Runs one step of a script: "+A" appends A; "-A" removes every row of
    // A at once; "~A" only marks them; "rm N" removes N marked rows; and
    // changes by other means: "clear", "ins ROW TEXT", "set ROW TEXT",
    // "del ROW", "sort", "move ROW BEFORE".
    void run(const QString &step)
    {
        const QStringList words = step.split(QLatin1Char(' '));
        const QString &verb = words[0];
        if (verb.startsWith(QLatin1Char('+'))) {
            append(verb.mid(1));
        } else if (verb.startsWith(QLatin1Char('-'))) {
            rows->removeAll(verb.mid(1));
            rows->removeMarked(INT_MAX);
        } else if (verb.startsWith(QLatin1Char('~'))) {
            rows->removeAll(verb.mid(1));
        } else if (verb == QLatin1String("rm")) {
            rows->removeMarked(words[1].toInt());
        } else if (verb == QLatin1String("clear")) {
            if (widget)
                widget->clear();
            else
                strings->setStringList({});
        } else if (verb == QLatin1String("ins")) {
            insert(words[1].toInt(), words[2]);
        } else if (verb == QLatin1String("set")) {
            model->setData(model->index(words[1].toInt(), 0), words[2]);
        } else if (verb == QLatin1String("del")) {
            model->removeRows(words[1].toInt(), 1);
        } else if (verb == QLatin1String("sort")) {
            model->sort(0);
        } else if (verb == QLatin1String("move")) {
            model->moveRows(QModelIndex(), words[1].toInt(), 1, QModelIndex(), words[2].toInt());
        } else {
            QFAIL(qPrintable(QStringLiteral("no such step: ") + step));
        }
    }

    std::unique_ptr<QStringListModel> strings;
    std::unique_ptr<QListWidget> widget;
    QAbstractItemModel *model = nullptr;
    std::unique_ptr<TextRows> rows;
};

// A string list model that counts how often a row's text is read.
class CountingModel : public QStringListModel
{
public:
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == Qt::DisplayRole)
            ++reads;
        return QStringListModel::data(index, role);
    }
    mutable int reads = 0;
};

} // namespace

Q_DECLARE_METATYPE(ModelKind)

class TestTextRows : public QObject
{
    Q_OBJECT

private slots:
    void scripts_data();
    void scripts();
    void randomChangesKeepEveryRowRight_data();
    void randomChangesKeepEveryRowRight();
    void marksOutlastTheSlotsNumberedAnew();
    void findingTheRowsReadsNoText();
    void adjacentRowsGoInOneRemoval();
    void aModelThatKeepsItsRowsIsNotTriedForever();
};

void TestTextRows::scripts_data()
{
    QTest::addColumn<ModelKind>("kind");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("marked");

    struct Script
    {
        const char *name;
        QStringList steps;
        QStringList expected;
        int marked;
    };
    const QList<Script> scripts{
        {"appends keep their order, names repeat", {"+A", "+B", "+A"}, {"A", "B", "A"}, 0},
        {"every row of the name goes, the rest keep their order",
         {"+A", "+B", "+A", "+C", "+A", "-A"},
         {"B", "C"},
         0},
        {"a name without rows changes nothing", {"+A", "-B"}, {"A"}, 0},
        {"names are compared exactly", {"+RDS", "-rds", "-RD", "-RDSX"}, {"RDS"}, 0},
        {"marked rows stay until removed", {"+A", "+B", "+A", "~A"}, {"A", "B", "A"}, 2},
        {"a few at a time, the last rows first",
         {"+A", "+B", "+A", "+A", "~A", "rm 2"},
         {"A", "B"},
         1},
        {"the rest in a later step", {"+A", "+B", "+A", "+A", "~A", "rm 2", "rm 5"}, {"B"}, 0},
        {"nothing removed in a step of none", {"+A", "~A", "rm 0"}, {"A"}, 1},
        {"registered, unregistered and registered again at once",
         {"+A", "+X", "-X", "+X"},
         {"A", "X"},
         0},
        {"a row added while the others are marked stays",
         {"+X", "+A", "~X", "+X", "rm 9"},
         {"A", "X"},
         0},
        {"unregistered again while marked, with more rows of the name",
         {"+X", "+A", "~X", "+X", "~X", "+B", "rm 9"},
         {"A", "B"},
         0},
        {"cleared while marked: nothing left to remove",
         {"+X", "+X", "~X", "clear", "+X"},
         {"X"},
         0},
        {"a marked row renamed still goes", {"+X", "+A", "~X", "set 0 Y", "rm 9"}, {"A"}, 0},
        {"a renamed row goes by its new name", {"+X", "+A", "set 1 X", "-X"}, {}, 0},
        {"and not by its old one", {"+A", "+B", "set 0 C", "-A"}, {"C", "B"}, 0},
        {"inserted before the end while others are marked: it stays",
         {"+X", "+A", "+X", "~X", "ins 1 X", "rm 9"},
         {"X", "A"},
         0},
        {"inserted at the front, then removed with the rest",
         {"+A", "+X", "ins 0 X", "-X"},
         {"A"},
         0},
        {"a marked row removed by other means", {"+X", "+A", "+X", "~X", "del 2"}, {"X", "A"}, 1},
        {"and the other one afterwards", {"+X", "+A", "+X", "~X", "del 2", "rm 9"}, {"A"}, 0},
        {"every row removed by other means", {"+A", "+A", "del 0", "del 0", "-A"}, {}, 0},
        {"sorted while marked: the marked rows still go",
         {"+X", "+B", "+A", "+X", "~X", "sort", "rm 9"},
         {"A", "B"},
         0},
        {"moved while marked", {"+X", "+A", "+B", "~X", "move 0 3", "rm 9"}, {"A", "B"}, 0},
        {"moved rows are found at their new places",
         {"+A", "+B", "+C", "move 2 0", "-A"},
         {"C", "B"},
         0},
    };
    for (const ModelKind kind : {ModelKind::Strings, ModelKind::ListWidget}) {
        const char *model = kind == ModelKind::Strings ? "string list" : "list widget";
        for (const Script &script : scripts) {
            QTest::addRow("%s: %s", model, script.name)
                << kind << script.steps << script.expected << script.marked;
        }
    }
}

void TestTextRows::scripts()
{
    QFETCH(ModelKind, kind);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    QFETCH(int, marked);

    Fixture f(kind);
    for (const QString &step : std::as_const(steps))
        f.run(step);
    QCOMPARE(f.texts(), expected);
    QCOMPARE(f.rows->marked(), marked);
    // What is left is found by its names; what is marked is not counted.
    const QStringList names{"A", "B", "C", "X", "Y", "RDS"};
    for (const QString &name : names) {
        const int left = int(expected.count(name));
        if (marked == 0)
            QCOMPARE(f.rows->count(name), left);
        else
            QVERIFY(f.rows->count(name) <= left);
    }
}

// Random registrations, unregistrations at once and in steps, and changes
// by other means on the list widget's model, each row known by an id of
// its own: after every step the rows are the reference's in order, a row
// is gone only if it was marked, every unmarked one is there, and the
// counts agree. The weights say how often each kind of step comes: append,
// remove all of a name, remove some marked rows, clear, rename, delete,
// insert, sort, move, set another role.
void TestTextRows::randomChangesKeepEveryRowRight_data()
{
    QTest::addColumn<QList<int>>("weights");
    QTest::addColumn<int>("seeds");
    QTest::addColumn<int>("steps");

    QTest::newRow("every kind of change")
        << QList<int>{40, 20, 20, 1, 4, 4, 4, 2, 2, 3} << 5 << 4000;
    // A short list whose rows come and go for long, marked rows left
    // behind all the while: the slots are numbered anew many times.
    QTest::newRow("long churn without a clear")
        << QList<int>{34, 30, 32, 0, 1, 1, 0, 0, 0, 2} << 3 << 20000;
}

void TestTextRows::randomChangesKeepEveryRowRight()
{
    QFETCH(QList<int>, weights);
    QFETCH(int, seeds);
    QFETCH(int, steps);

    struct Entry
    {
        QString text;
        int id;
        bool marked;
    };
    const QStringList names{"RDS", "PS", "RT", "PI", "rds"};
    QList<int> below; // the upper bound of each kind's share of 0..total
    int total = 0;
    for (const int weight : std::as_const(weights))
        below.append(total += weight);

    for (quint32 seed = 1; seed <= quint32(seeds); ++seed) {
        QRandomGenerator random(seed);
        Fixture f(ModelKind::ListWidget);
        QListWidget *list = f.widget.get();
        QList<Entry> expected;
        int nextId = 0;
        const auto add = [&](int row, const QString &text) {
            auto *item = new QListWidgetItem(text);
            item->setData(Qt::UserRole, nextId);
            list->insertItem(row, item);
            expected.insert(row, {text, nextId++, false});
        };
        const auto idAt = [&](int row) { return list->item(row)->data(Qt::UserRole).toInt(); };

        for (int step = 0; step < steps; ++step) {
            const QString &name = names[random.bounded(int(names.size()))];
            const int draw = random.bounded(total);
            const int action = int(std::upper_bound(below.begin(), below.end(), draw)
                                   - below.begin());
            const int size = int(expected.size());
            const int row = size > 0 ? random.bounded(size) : 0;
            QString what;
            if (action == 0) {
                what = QStringLiteral("append ") + name;
                add(size, name);
            } else if (action == 1) {
                what = QStringLiteral("remove all ") + name;
                f.rows->removeAll(name);
                for (Entry &e : expected)
                    e.marked = e.marked || e.text == name;
            } else if (action == 2) {
                const int most = random.bounded(6);
                what = QStringLiteral("remove %1 marked").arg(most);
                const int removed = f.rows->removeMarked(most);
                QVERIFY(removed <= most);
            } else if (action == 3) {
                what = QStringLiteral("clear");
                list->clear();
                expected.clear();
            } else if (action == 4 && size > 0) {
                what = QStringLiteral("rename %1 to %2").arg(row).arg(name);
                list->item(row)->setText(name);
                expected[row].text = name;
            } else if (action == 5 && size > 0) {
                what = QStringLiteral("delete %1").arg(row);
                delete list->item(row);
                expected.removeAt(row);
            } else if (action == 6) {
                what = QStringLiteral("insert %1 at %2").arg(name).arg(row);
                add(row, name);
            } else if (action == 7) {
                what = QStringLiteral("sort");
                list->sortItems();
                // Equal texts may come in any order: the ids say which.
                QList<Entry> sorted;
                for (int r = 0; r < list->count(); ++r) {
                    for (const Entry &e : std::as_const(expected)) {
                        if (e.id == idAt(r))
                            sorted.append(e);
                    }
                }
                QCOMPARE(sorted.size(), expected.size());
                expected = sorted;
            } else if (action == 8 && size > 1) {
                const int to = random.bounded(size + 1);
                what = QStringLiteral("move %1 before %2").arg(row).arg(to);
                if (f.model->moveRows(QModelIndex(), row, 1, QModelIndex(), to))
                    expected.move(row, to > row ? to - 1 : to);
            } else if (action == 9 && size > 0) {
                // Another role than the text: nothing to follow.
                what = QStringLiteral("tool tip on %1").arg(row);
                list->item(row)->setToolTip(name);
            }
            const QByteArray where =
                QStringLiteral("seed %1, step %2: %3").arg(seed).arg(step).arg(what).toUtf8();

            // Rows gone since the last step were marked ones.
            QList<Entry> left;
            int r = 0;
            for (const Entry &e : std::as_const(expected)) {
                if (r < list->count() && idAt(r) == e.id) {
                    left.append(e);
                    ++r;
                } else {
                    QVERIFY2(e.marked, where.constData());
                }
            }
            QVERIFY2(r == list->count(), where.constData());
            expected = left;

            int marked = 0;
            for (int i = 0; i < expected.size(); ++i) {
                QVERIFY2(list->item(i)->text() == expected[i].text, where.constData());
                marked += expected[i].marked ? 1 : 0;
            }
            QVERIFY2(f.rows->marked() == marked, where.constData());
            for (const QString &n : names) {
                int unmarked = 0;
                for (const Entry &e : std::as_const(expected))
                    unmarked += (!e.marked && e.text == n) ? 1 : 0;
                QVERIFY2(f.rows->count(n) == unmarked, where.constData());
            }
        }

        // In the end every marked row goes, and only those.
        QList<int> unmarkedIds;
        for (const Entry &e : std::as_const(expected)) {
            if (!e.marked)
                unmarkedIds.append(e.id);
        }
        QCOMPARE(f.rows->removeMarked(INT_MAX), int(expected.size() - unmarkedIds.size()));
        QList<int> ids;
        for (int r = 0; r < list->count(); ++r)
            ids.append(idAt(r));
        QCOMPARE(ids, unmarkedIds);
        QCOMPARE(f.rows->marked(), 0);
    }
}

// Rows that come and go by the thousand make the slots be numbered anew
// again and again while marked rows wait: the marks stay on their rows.
void TestTextRows::marksOutlastTheSlotsNumberedAnew()
{
    QStringListModel model;
    TextRows rows(&model, nullptr);
    model.setStringList({"X", "A", "X", "B"});
    rows.removeAll(QStringLiteral("X"));
    for (int i = 0; i < 5000; ++i) {
        model.insertRows(model.rowCount(), 1);
        model.setData(model.index(model.rowCount() - 1, 0), QStringLiteral("C"));
        if (i % 3 == 0)
            model.removeRows(model.rowCount() - 1, 1);
        else
            rows.removeAll(QStringLiteral("C"));
        if (i % 7 == 0)
            QVERIFY(rows.removeMarked(1) <= 1);
    }
    QCOMPARE(rows.count(QStringLiteral("A")), 1);
    rows.removeMarked(INT_MAX);
    QCOMPARE(rows.marked(), 0);
    QCOMPARE(model.stringList(), (QStringList{"A", "B"}));
}

// Once the rows are known, neither a name without rows nor one with rows
// anywhere in a long list makes the bookkeeping read a single row's text.
void TestTextRows::findingTheRowsReadsNoText()
{
    CountingModel model;
    TextRows rows(&model, nullptr);
    constexpr int Entries = 20000;
    QStringList texts;
    for (int i = 0; i < Entries; ++i)
        texts.append(QStringLiteral("E%1").arg(i % 1000));
    texts.insert(5, QStringLiteral("EARLY"));
    texts.append(QStringLiteral("LAST"));
    model.setStringList(texts);
    QCOMPARE(rows.count(QStringLiteral("E7")), Entries / 1000);

    model.reads = 0;
    for (int i = 0; i < 1000; ++i)
        rows.removeAll(QStringLiteral("X%1").arg(i));
    QCOMPARE(rows.removeMarked(INT_MAX), 0);
    rows.removeAll(QStringLiteral("EARLY"));
    rows.removeAll(QStringLiteral("LAST"));
    rows.removeAll(QStringLiteral("E7"));
    QCOMPARE(rows.marked(), 2 + Entries / 1000);
    QCOMPARE(rows.removeMarked(INT_MAX), 2 + Entries / 1000);
    QCOMPARE(model.reads, 0);

    const QStringList left = model.stringList();
    QCOMPARE(left.size(), Entries - Entries / 1000);
    QVERIFY(!left.contains(QStringLiteral("E7")));
    QVERIFY(!left.contains(QStringLiteral("EARLY")));
    QCOMPARE(left.mid(0, 8), (QStringList{"E0", "E1", "E2", "E3", "E4", "E5", "E6", "E8"}));
    QCOMPARE(left.constLast(), QStringLiteral("E999"));
}

// A thousand rows of a name side by side leave the model in one removal
// (in steps of at most the number asked for), not in a thousand.
void TestTextRows::adjacentRowsGoInOneRemoval()
{
    QStringListModel model;
    TextRows rows(&model, nullptr);
    QStringList texts{"A"};
    for (int i = 0; i < 1000; ++i)
        texts.append(QStringLiteral("X"));
    texts.append(QStringLiteral("B"));
    texts.append(QStringLiteral("X"));
    model.setStringList(texts);

    QList<QPair<int, int>> removals;
    connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [&](const QModelIndex &, int first, int last) {
                removals.append({first, last});
            });
    rows.removeAll(QStringLiteral("X"));
    QCOMPARE(rows.removeMarked(INT_MAX), 1001);
    QCOMPARE(removals, (QList<QPair<int, int>>{{1002, 1002}, {1, 1000}}));
    QCOMPARE(model.stringList(), (QStringList{"A", "B"}));

    model.setStringList(texts);
    removals.clear();
    rows.removeAll(QStringLiteral("X"));
    QCOMPARE(rows.removeMarked(400), 400);
    QCOMPARE(rows.removeMarked(INT_MAX), 601);
    QCOMPARE(removals, (QList<QPair<int, int>>{{1002, 1002}, {602, 1000}, {1, 601}}));
}

// A model whose rows cannot be removed keeps them, no longer marked, so
// that a caller waiting for the marked rows to go is not held for ever.
void TestTextRows::aModelThatKeepsItsRowsIsNotTriedForever()
{
    class KeepingModel : public QStringListModel
    {
    public:
        bool removeRows(int, int, const QModelIndex &) override { return false; }
    };
    KeepingModel model;
    TextRows rows(&model, nullptr);
    model.setStringList({"X", "A", "X"});
    rows.removeAll(QStringLiteral("X"));
    QCOMPARE(rows.marked(), 2);
    QCOMPARE(rows.removeMarked(INT_MAX), 0);
    QCOMPARE(rows.marked(), 0);
    QCOMPARE(rows.count(QStringLiteral("X")), 2);
    QCOMPARE(model.stringList(), (QStringList{"X", "A", "X"}));
}

QTEST_MAIN(TestTextRows)
#include "tst_textrows.moc"
