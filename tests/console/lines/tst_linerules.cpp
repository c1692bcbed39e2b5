// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The console's text rules without a window: where a received line ends,
// how it is kept to one line of the events pane, and what it means on a
// command port and on a data port.

#include <QtTest>

#include "linerules.h"

using ConsoleLines::Port;
using ConsoleLines::Reply;

// Checks three functions that work on a line in turn: one cuts raw received bytes, one replaces
// characters in decoded text, and one reads a line as a reply. Each table-driven test is a pair:
// the function ending in _data fills a table, and its partner runs once per row, fetching the
// columns by name. The first two functions change their argument in place, so those tests compare
// the argument afterwards. Port and Reply::Kind are declared as metatypes because table cells are
// held as QVariant.
Q_DECLARE_METATYPE(Port)
Q_DECLARE_METATYPE(Reply::Kind)

class TestLineRules : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the tests through the private slots and pairs a _data slot with its test by
    // name alone, so both must be renamed together.
    void cutLine_data();
    void cutLine();
    void cutLineLooksNoFurtherThanCount();
    void neutraliseSeparators_data();
    void neutraliseSeparators();
    void neutralisingKeepsAPlainLineShared();
    void readReply_data();
    void readReply();
};

void TestLineRules::cutLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Counts the text and its whole terminator run, so it is also where the next line starts. 0
    // means that no line is complete yet.
    QTest::addColumn<int>("taken");
    // The bytes afterwards: the terminator run zeroed, nothing else changed.
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("nothing") << QByteArray() << 0 << QByteArray();
    QTest::newRow("no terminator yet") << QByteArray("REG ok: PS") << 0 << QByteArray("REG ok: PS");
    // Two text bytes and one terminator make 3. The expected bytes need their explicit length,
    // since QByteArray would otherwise end at the first NUL and hold only "PS".
    QTest::newRow("LF") << QByteArray("PS\nRT") << 3 << QByteArray("PS\0RT", 5);
    QTest::newRow("CR LF") << QByteArray("PS\r\nRT") << 4 << QByteArray("PS\0\0RT", 6);
    QTest::newRow("CR alone") << QByteArray("PS\rRT") << 3 << QByteArray("PS\0RT", 5);
    QTest::newRow("NUL") << QByteArray("PS\0RT", 5) << 3 << QByteArray("PS\0RT", 5);
    // Two text bytes and five terminators give 7. The NUL inside the run does not end it.
    QTest::newRow("a run of all three is one end")
        << QByteArray("PS\r\0\n\r\nRT", 9) << 7 << QByteArray("PS\0\0\0\0\0RT", 9);
    QTest::newRow("only the first line's end")
        << QByteArray("A\nB\nC") << 2 << QByteArray("A\0B\nC", 5);
    // The count of 2 tells an empty line from an unfinished one, which gives 0.
    QTest::newRow("terminator first: an empty line")
        << QByteArray("\r\nPS") << 2 << QByteArray("\0\0PS", 4);
    QTest::newRow("terminators only") << QByteArray("\n\n\r") << 3 << QByteArray("\0\0\0", 3);
    QTest::newRow("run up to the end") << QByteArray("PS\r\n") << 4 << QByteArray("PS\0\0", 4);
    QTest::newRow("other control characters are text")
        << QByteArray("A\tB\x0b\x0c\x1b\nC") << 7 << QByteArray("A\tB\x0b\x0c\x1b\0C", 8);
    // Where char is signed these bytes are negative, so a test such as "less than a space" would
    // take them for control characters.
    QTest::newRow("bytes above 0x7f are text")
        << QByteArray("\xc3\xa4\xff\n") << 4 << QByteArray("\xc3\xa4\xff\0", 4);
}

void TestLineRules::cutLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, taken);
    QFETCH(QByteArray, after);

    // The non-const data() detaches bytes from the copy held in the table, so the zeros are
    // written to this test's own buffer.
    QCOMPARE(ConsoleLines::cutLine(bytes.data(), int(bytes.size())), taken);
    QCOMPARE(bytes, after);
}

// The count is where the bytes end: a terminator beyond it is not seen,
// and a run is cut where the count ends even if more of it follows.
void TestLineRules::cutLineLooksNoFurtherThanCount()
{
    QByteArray bytes("PS\r\nRT\n");
    QCOMPARE(ConsoleLines::cutLine(bytes.data(), 2), 0);
    QCOMPARE(bytes, QByteArray("PS\r\nRT\n"));
    // Only the CR at index 2 is within the count. The LF at index 3 stays and would start the next
    // line's bytes, where a leading terminator reads as an empty line.
    QCOMPARE(ConsoleLines::cutLine(bytes.data(), 3), 3);
    QCOMPARE(bytes, QByteArray("PS\0\nRT\n", 7));
    QCOMPARE(ConsoleLines::cutLine(bytes.data(), 0), 0);
    QCOMPARE(ConsoleLines::cutLine(bytes.data(), -1), 0);
}

void TestLineRules::neutraliseSeparators_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("expected");

    const QString r(QChar::ReplacementCharacter);
    QTest::newRow("plain") << QStringLiteral("EVT PS POLYBAND") << 0
                           << QStringLiteral("EVT PS POLYBAND");
    QTest::newRow("line separator") << QStringLiteral("a\u2028b") << 0 << "a" + r + "b";
    QTest::newRow("paragraph separator") << QStringLiteral("a\u2029b") << 0 << "a" + r + "b";
    // QTextDocument uses these two noncharacters internally to mark the beginning and end of a
    // frame.
    QTest::newRow("frame marks") << QStringLiteral("x\uFDD0y\uFDD1z") << 0
                                 << "x" + r + "y" + r + "z";
    // Neighbouring matches show that the search goes on at the very next character after a
    // replacement. One character replaces one, so the length stays 5.
    QTest::newRow("at both ends, one after the other")
        << QStringLiteral("\u2029\u2028a\uFDD1\uFDD0") << 0 << r + r + "a" + r + r;
    // Their neighbours in the code charts, and a line end character the
    // pane shows as a line of its own only when it is inserted as text.
    QTest::newRow("neighbours stay") << QStringLiteral("\u2027\u202A\uFDCF\uFDD2\uFFFC\u0085") << 0
                                     << QStringLiteral("\u2027\u202A\uFDCF\uFDD2\uFFFC\u0085");
    // QString stores this character as the surrogate pair D83D DCFB; neither half may be taken for
    // a separator.
    QTest::newRow("a character beyond the BMP stays")
        << QString::fromUcs4(U"a\U0001F4FBb") << 0 << QString::fromUcs4(U"a\U0001F4FBb");
    // Index 2 is the "b": the separator at index 1 is left alone and the one at index 3 is
    // replaced.
    QTest::newRow("from: the text before it stays")
        << QStringLiteral("a\u2028b\u2029c") << 2 << QStringLiteral("a\u2028b") + r + "c";
    QTest::newRow("from the end") << QStringLiteral("a\u2028") << 2 << QStringLiteral("a\u2028");
    QTest::newRow("from past the end")
        << QStringLiteral("a\u2028") << 10 << QStringLiteral("a\u2028");
    QTest::newRow("from below 0 is from the start") << QStringLiteral("\u2028") << -4 << r;
    QTest::newRow("empty") << QString() << 0 << QString();
}

void TestLineRules::neutraliseSeparators()
{
    QFETCH(QString, text);
    QFETCH(int, from);
    QFETCH(QString, expected);

    ConsoleLines::neutraliseSeparators(text, from);
    QCOMPARE(text, expected);
}

// Nearly every line has no such character: it is not copied for nothing.
void TestLineRules::neutralisingKeepsAPlainLineShared()
{
    const QString original = QStringLiteral("REG ok: PS");
    QString line = original;
    ConsoleLines::neutraliseSeparators(line);
    // Copies of a QString share one buffer until one is written to, and constData() does not
    // detach. Equal pointers therefore prove that no copy was made; comparing the texts would not.
    QCOMPARE(line.constData(), original.constData());

    QString changed = QStringLiteral("a\u2028");
    const QString before = changed;
    ConsoleLines::neutraliseSeparators(changed);
    QCOMPARE(before, QStringLiteral("a\u2028")); // a shared copy is not written through
    QVERIFY(changed != before);
}

void TestLineRules::readReply_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<Port>("port");
    QTest::addColumn<Reply::Kind>("kind");
    // Has a meaning only for FillLevel, as name has only for the two acknowledgements. Elsewhere
    // the rows expect 0 and an empty name. A fill level can itself be 0, so the kind has to be
    // looked at first.
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("name");

    const Port command = Port::Command;
    const Port data = Port::Data;
    const int none = 0;

    QTest::newRow("REG") << "REG ok: RDS" << command << Reply::Registered << none << "RDS";
    QTest::newRow("UNR") << "UNR ok: RDS" << command << Reply::Unregistered << none << "RDS";
    QTest::newRow("odd white space, a fourth word")
        << "REG  ok:\tRDS  fourth word" << command << Reply::Registered << none << "RDS";
    QTest::newRow("blanks around")
        << "  UNR ok: PS  " << command << Reply::Unregistered << none << "PS";
    QTest::newRow("no-break space separates words")
        << QStringLiteral("REG\u00a0ok:\u00a0PI") << command << Reply::Registered << none << "PI";
    // U+2028 ends the name here, leaving "x" as a fourth word. neutraliseSeparators() would turn
    // it into U+FFFD, which is not white space, so the order of the two calls affects the name.
    QTest::newRow("other Unicode spaces separate words")
        << QStringLiteral("REG\u2003ok:\u3000PI\u2028x") << command << Reply::Registered << none
        << "PI";
    QTest::newRow("the name keeps its case")
        << "UNR ok: rds" << command << Reply::Unregistered << none << "rds";
    // Words are split at white space only, so the colon and comma stay in the name.
    QTest::newRow("the name is any word") << QStringLiteral("REG ok: ÄÖ:ü,1") << command
                                          << Reply::Registered << none << QStringLiteral("ÄÖ:ü,1");
    QTest::newRow("OK: is not ok:") << "REG OK: RDS" << command << Reply::Nothing << none << "";
    QTest::newRow("reg is not REG") << "reg ok: RDS" << command << Reply::Nothing << none << "";
    QTest::newRow("ok without colon") << "REG ok RDS" << command << Reply::Nothing << none << "";
    QTest::newRow("REG: is not REG") << "REG: ok: RDS" << command << Reply::Nothing << none << "";
    QTest::newRow("words run together") << "REGok: RDS" << command << Reply::Nothing << none << "";
    QTest::newRow("other verbs") << "EVT ok: PS" << command << Reply::Nothing << none << "";
    QTest::newRow("an error reply")
        << "UNR error: not registered PS" << command << Reply::Nothing << none << "";
    QTest::newRow("REG without a name") << "REG ok:" << command << Reply::Nothing << none << "";
    // Trailing blanks do not count as an empty third word.
    QTest::newRow("UNR without a name") << "UNR   ok:  " << command << Reply::Nothing << none << "";
    QTest::newRow("numbers mean nothing on a command port")
        << "FILL 70" << command << Reply::Nothing << none << "";
    QTest::newRow("one word") << "REG" << command << Reply::Nothing << none << "";
    QTest::newRow("blanks") << "   " << command << Reply::Nothing << none << "";
    QTest::newRow("empty") << "" << command << Reply::Nothing << none << "";

    QTest::newRow("fill 70") << "FILL 70" << data << Reply::FillLevel << 70 << "";
    // On a data port the second word decides; the first can be anything but must be there.
    QTest::newRow("any first word, negative") << "Q -3" << data << Reply::FillLevel << -3 << "";
    QTest::newRow("plus sign") << "Q +12" << data << Reply::FillLevel << 12 << "";
    QTest::newRow("zero") << "FILL 0" << data << Reply::FillLevel << 0 << "";
    // Read as decimal: a leading zero does not switch to octal.
    QTest::newRow("leading zeros") << "FILL 007" << data << Reply::FillLevel << 7 << "";
    QTest::newRow("later words ignored")
        << "FILL\t 33  7 x" << data << Reply::FillLevel << 33 << "";
    // Written as a subtraction because 2147483648 does not fit an int, and the cell's type must
    // match the int column.
    QTest::newRow("smallest 32-bit value")
        << "FILL -2147483648" << data << Reply::FillLevel << int(-2147483647 - 1) << "";
    QTest::newRow("largest 32-bit value")
        << "FILL 2147483647" << data << Reply::FillLevel << 2147483647 << "";
    // Anything that is not a whole decimal 32-bit number means nothing, so
    // that a stray reply cannot release the flow control.
    QTest::newRow("number with letters") << "FILL 12abc" << data << Reply::Nothing << none << "";
    QTest::newRow("above the range") << "FILL 2147483648" << data << Reply::Nothing << none << "";
    QTest::newRow("below the range") << "FILL -2147483649" << data << Reply::Nothing << none << "";
    // Cut down to 32 bits this would be 1215752191, a believable level, so the range must be
    // checked before narrowing.
    QTest::newRow("far out of range") << "FILL 99999999999" << data << Reply::Nothing << none << "";
    QTest::newRow("hex") << "FILL 0x10" << data << Reply::Nothing << none << "";
    QTest::newRow("exponent") << "FILL 1e3" << data << Reply::Nothing << none << "";
    QTest::newRow("thousands separator") << "FILL 1,000" << data << Reply::Nothing << none << "";
    QTest::newRow("sign alone") << "FILL +" << data << Reply::Nothing << none << "";
    QTest::newRow("two signs") << "FILL --1" << data << Reply::Nothing << none << "";
    QTest::newRow("error line") << "ERR unknown command" << data << Reply::Nothing << none << "";
    QTest::newRow("a single number") << "70" << data << Reply::Nothing << none << "";
    // The second word, "ok:", is not a number, so the acknowledgement does not pass for a level.
    QTest::newRow("REG acknowledgement on a data port")
        << "REG ok: RDS" << data << Reply::Nothing << none << "";
    QTest::newRow("the number as the first word")
        << "70 FILL" << data << Reply::Nothing << none << "";
}

void TestLineRules::readReply()
{
    QFETCH(QString, line);
    QFETCH(Port, port);
    QFETCH(Reply::Kind, kind);
    QFETCH(int, level);
    QFETCH(QString, name);

    const Reply reply = ConsoleLines::readReply(line, port);
    // Compared first, as a failed QCOMPARE leaves the function: a wrong kind is reported before
    // the level or name that follows from it.
    QCOMPARE(reply.kind, kind);
    QCOMPARE(reply.level, level);
    QCOMPARE(reply.name.toString(), name);
}

// Creates a QCoreApplication only, so the test runs without a display.
QTEST_GUILESS_MAIN(TestLineRules)
#include "tst_linerules.moc"
