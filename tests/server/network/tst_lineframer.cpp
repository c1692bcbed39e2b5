// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QtTest>

#include "lineframer.h"

// Line framing of what clients send: terminator runs, lines split over
// reads, and the length limit.
class TestLineFramer : public QObject
{
    Q_OBJECT
private slots:
    void frames_data();
    void frames();
    void byteByByte();
    void endlessLineCostsNoMemory();
    void replyFraming();
};

using Chunks = QList<QByteArray>;
// A line of the expected output; "!" stands for an over-long line.
using Expected = QList<QByteArray>;

void TestLineFramer::frames_data()
{
    // The column names and types must match the QFETCH calls in frames(), and each row streams its
    // values in this order.
    QTest::addColumn<int>("limit");
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<Expected>("expected");

    QTest::newRow("CR LF") << 100 << Chunks{"A\r\n"} << Expected{"A"};
    // The size is given because the text holds a NUL, at which a plain conversion from the literal
    // would stop: 8 bytes with the last terminator.
    QTest::newRow("each terminator alone")
        << 100 << Chunks{QByteArray("A\rB\nC\0D\n", 8)} << Expected{"A", "B", "C", "D"};
    QTest::newRow("mixed runs deliver no blank lines")
        << 100 << Chunks{QByteArray("A\n\r\0\r\n\nB\r\n\r\n", 12)} << Expected{"A", "B"};
    QTest::newRow("leading terminators") << 100 << Chunks{"\n\n\nA\n"} << Expected{"A"};
    QTest::newRow("two lines in one read") << 100 << Chunks{"A\r\nB\n"} << Expected{"A", "B"};
    QTest::newRow("line split over reads")
        << 100 << Chunks{"AB", "CD", "E\r\n"} << Expected{"ABCDE"};
    // The CR already ends A in the first read; the LF that opens the second must not yield a blank
    // line.
    QTest::newRow("run split over reads") << 100 << Chunks{"A\r", "\nB\n"} << Expected{"A", "B"};
    QTest::newRow("no terminator yet") << 100 << Chunks{"ABC"} << Expected{};
    QTest::newRow("blanks are text") << 100 << Chunks{"  \t \n"} << Expected{"  \t "};
    // The limit counts text without its terminator: 8 bytes pass at limit 8, the 9 of a later row
    // do not.
    QTest::newRow("exactly the limit") << 8 << Chunks{"12345678\n"} << Expected{"12345678"};
    QTest::newRow("limit reached over reads")
        << 8 << Chunks{"1234", "5678", "\n"} << Expected{"12345678"};
    QTest::newRow("one over the limit") << 8 << Chunks{"123456789\nok\n"} << Expected{"!", "ok"};
    // 5 + 4 bytes pass the limit in the second read; the third still belongs to the same line, so
    // one "!" stands for all of it.
    QTest::newRow("over the limit over reads")
        << 8 << Chunks{"12345", "6789", "0123", "\r\nok\r\n"} << Expected{"!", "ok"};
    QTest::newRow("over-long between good lines")
        << 4 << Chunks{"ab\nabcdefgh\ncd\n"} << Expected{"ab", "!", "cd"};
    QTest::newRow("binary survives") << 100 << Chunks{QByteArray("\xff\xfe\x01\x7f\n", 5)}
                                     << Expected{QByteArray("\xff\xfe\x01\x7f", 4)};
}

void TestLineFramer::frames()
{
    QFETCH(int, limit);
    QFETCH(Chunks, chunks);
    QFETCH(Expected, expected);
    // One framer takes all chunks of a row, since text left unfinished by one feed() is completed
    // by the next.
    LineFramer framer(limit);
    Expected got;
    for (const QByteArray &chunk : chunks) {
        for (const LineFramer::Line &line : framer.feed(chunk))
            got.append(line.overLong ? QByteArray("!") : line.text);
    }
    QCOMPARE(got, expected);
}

void TestLineFramer::byteByByte()
{
    // The same stream fed whole and one byte at a time gives the same lines.
    static const char raw[] =
        "D3C2 0408 E0CD 504F\r\n\r\nline two\0\0tail\nxxxxxxxxxxxxxxxxxxxxxxxx\nend\r";
    // Keeps the two NULs inside the text and drops the one that closes the literal.
    const QByteArray stream(raw, sizeof raw - 1);
    LineFramer whole(20);
    LineFramer bytes(20);
    QList<QByteArray> a;
    QList<QByteArray> b;
    for (const LineFramer::Line &line : whole.feed(stream))
        a.append(line.overLong ? QByteArray("!") : line.text);
    for (char c : stream) {
        for (const LineFramer::Line &line : bytes.feed(QByteArray(1, c)))
            b.append(line.overLong ? QByteArray("!") : line.text);
    }
    // Comparing with written-out lines first catches a mistake that both ways of feeding share.
    QCOMPARE(a, (QList<QByteArray>{"D3C2 0408 E0CD 504F", "line two", "tail", "!", "end"}));
    QCOMPARE(b, a);
}

void TestLineFramer::endlessLineCostsNoMemory()
{
    LineFramer framer(1000);
    const QByteArray chunk(qsizetype(64) * 1024, 'x');
    for (int i = 0; i < 64; ++i) {
        QVERIFY(framer.feed(chunk).isEmpty());
        // 4 MiB arrive in total, yet no more than the limit may be held.
        QVERIFY(framer.pending() <= 1000);
    }
    // The first LF ends the run of x, which is reported only now, and once; the line after it must
    // come through intact.
    const QList<LineFramer::Line> lines = framer.feed("\nnext\n");
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].overLong);
    QCOMPARE(lines[1].text, QByteArray("next"));
}

void TestLineFramer::replyFraming()
{
    QCOMPARE(LineFramer::frame("REG ok: PS"), QByteArray("REG ok: PS\r\n"));
    // The expected literal is split before "e" because a hex escape takes every hex digit that
    // follows: unsplit, it would read \x9fe.
    QCOMPARE(LineFramer::frame(QStringLiteral("EVT RT Grüße").toUtf8()),
             QByteArray("EVT RT Gr\xc3\xbc\xc3\x9f"
                        "e\r\n"));
}

QTEST_GUILESS_MAIN(TestLineFramer)
#include "tst_lineframer.moc"
