// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Line framing in both directions, as seen through a real loopback connection.

#include <QtTest>

#include "testsupport.h"

using Chunks = QList<QByteArray>;

// Runs byte sequences through a live TCP connection between a window and a local server and
// compares what comes out at the other end. QtTest calls init() and cleanup() around every data
// row, so no row inherits received text or buffered bytes from the one before. Receiving rows go
// through feed(), then check both the pane's lines and the bytes still buffered. Sending rows
// compare the server's raw bytes. Since both ends work asynchronously, each check has to follow a
// wait for the state it depends on.
class TestTransport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void receiveFraming_data();
    void receiveFraming();
    void partialLineOfOldConnectionIsDropped();
    void sendFraming_data();
    void sendFraming();

private:
    // Connects a fresh window to a fresh command-port server.
    void connectWindow();
    void feed(const Chunks &chunks);
    QStringList paneLines();

    MessageBoxCatcher *boxes = nullptr;
    FMRemote *window = nullptr;
    LoopbackServer *server = nullptr;
};

void TestTransport::init()
{
    boxes = new MessageBoxCatcher;
    window = new FMRemote;
    server = new LoopbackServer(LoopbackServer::CommandPort);
    connectWindow();
}

void TestTransport::cleanup()
{
    // The window goes first, while the server at the other end of its connection and the message
    // box catcher still exist.
    delete window;
    delete server;
    delete boxes;
}

void TestTransport::connectWindow()
{
    connectThroughDialog(*window, QStringLiteral("127.0.0.1"), server->port());
    QVERIFY(server->waitForClient(server->connections() + 1));
    // The server accepting the connection and the window's socket reporting it are separate
    // events, so both are awaited before a test writes anything.
    QTRY_COMPARE(FMRemoteProbe::socket(*window)->state(), QAbstractSocket::ConnectedState);
}

// Each chunk is written and fully handled before the next one goes out, so
// every chunk reaches the window as a read of its own.
void TestTransport::feed(const Chunks &chunks)
{
    for (const QByteArray &chunk : chunks) {
        server->write(chunk);
        QVERIFY(waitUntilConsumed(*window));
    }
}

// Splitting an empty string gives a list with one empty string, not an empty list. The special
// case lets a row that expects no lines compare equal to an empty QStringList.
QStringList TestTransport::paneLines()
{
    const QString text = FMRemoteProbe::eventsText(*window);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void TestTransport::receiveFraming_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<QStringList>("lines");
    // Bytes still in the receive buffer after the last chunk, which shows whether an unfinished
    // line was kept or discarded.
    QTest::addColumn<int>("leftOver");

    const QByteArray x1000(1000, 'x');
    const QByteArray y1001(1001, 'y');
    const QByteArray v1023(1023, 'v');
    const QByteArray u1024(1024, 'u');
    const QByteArray z1500(1500, 'z');

    QTest::newRow("CR LF") << Chunks{"A\r\n"} << QStringList{"A"} << 0;
    QTest::newRow("LF") << Chunks{"A\n"} << QStringList{"A"} << 0;
    QTest::newRow("CR") << Chunks{"A\r"} << QStringList{"A"} << 0;
    // The explicit length is needed: built from the literal alone, the QByteArray would stop at
    // the NUL and lose the terminator under test.
    QTest::newRow("NUL") << Chunks{QByteArray("A\0", 2)} << QStringList{"A"} << 0;
    QTest::newRow("LF CR") << Chunks{"A\n\r"} << QStringList{"A"} << 0;
    QTest::newRow("CR LF CR LF") << Chunks{"A\r\n\r\n"} << QStringList{"A"} << 0;
    // The five bytes between A and B form one run of terminators, so they end a single line and
    // add no empty ones.
    QTest::newRow("mixed run with NULs")
        << Chunks{QByteArray("A\r\0\n\0\rB\n", 8)} << QStringList{"A", "B"} << 0;
    QTest::newRow("two lines in one read") << Chunks{"A\r\nB\n"} << QStringList{"A", "B"} << 0;
    QTest::newRow("line split over reads") << Chunks{"A", "B\n"} << QStringList{"AB"} << 0;
    QTest::newRow("line split over three reads")
        << Chunks{"RE", "G ok", ": PS\r\n"} << QStringList{"REG ok: PS"} << 0;
    QTest::newRow("CR ends one read, LF starts the next")
        << Chunks{"A\r", "\nB\n"} << QStringList{"A", "B"} << 0;
    QTest::newRow("leading terminators") << Chunks{"\n\n\nA\n"} << QStringList{"A"} << 0;
    QTest::newRow("NUL inside a line")
        << Chunks{QByteArray("AB\0CD\n", 6)} << QStringList{"AB", "CD"} << 0;
    QTest::newRow("unterminated rest waits") << Chunks{"A\nBC"} << QStringList{"A"} << 2;
    QTest::newRow("blanks are a line") << Chunks{"   \n"} << QStringList{"   "} << 0;
    // The literal is broken before the e because a hex escape takes in every hex digit that
    // follows, and e is one.
    QTest::newRow("UTF-8") << Chunks{"Gr\xc3\xbc\xc3\x9f"
                                     "e \xe2\x82\xac\n"}
                           << QStringList{QString::fromUtf8("Grüße €")} << 0;
    // Decoding has to wait for the complete line: decoded read by read, the two halves would each
    // become a replacement character instead of one ä.
    QTest::newRow("UTF-8 sequence split over reads")
        << Chunks{"\xc3", "\xa4\n"} << QStringList{QString::fromUtf8("ä")} << 0;
    QTest::newRow("malformed UTF-8")
        << Chunks{"a\xc3(b\xff\n"} << QStringList{QStringLiteral("a\uFFFD(b\uFFFD")} << 0;
    QTest::newRow("byte order mark dropped")
        << Chunks{"\xef\xbb\xbfPS\n"} << QStringList{"PS"} << 0;

    QTest::newRow("1000 bytes in one read")
        << Chunks{x1000 + "\n"} << QStringList{QString(x1000)} << 0;
    QTest::newRow("1000 bytes, terminator later")
        << Chunks{x1000, "\n"} << QStringList{QString(x1000)} << 0;
    QTest::newRow("1000 bytes over two reads, terminator later")
        << Chunks{x1000.left(600), x1000.mid(600), "\r\n"} << QStringList{QString(x1000)} << 0;
    QTest::newRow("1001 bytes with terminator in the same read")
        << Chunks{y1001 + "\n"} << QStringList{QString(y1001)} << 0;
    QTest::newRow("1001 bytes, terminator later")
        << Chunks{y1001, "\nB\n"} << QStringList{QString(y1001), "B"} << 0;
    // The longest line that can wait for its terminator: 1023 bytes leave one byte of the buffer
    // free.
    QTest::newRow("1023 bytes, terminator later")
        << Chunks{v1023, "\r\nB\n"} << QStringList{QString(v1023), "B"} << 0;
    // A line that fills the 1024-byte buffer without an end is dropped, and
    // so is the rest of it when its terminator finally comes; the next line
    // is untouched.
    QTest::newRow("1024 bytes, terminator later")
        << Chunks{u1024, "\nB\n"} << QStringList{"B"} << 0;
    QTest::newRow("1500 bytes and terminator in one read")
        << Chunks{z1500 + "\nB\n"} << QStringList{"B"} << 0;
    // The buffer fills during the second read, 600 + 600 being more than 1024. The last 300 bytes
    // must still count as part of the dropped line, not as a new one before B.
    QTest::newRow("1500 bytes over several reads")
        << Chunks{z1500.left(600), z1500.mid(600, 600), z1500.mid(1200) + "\r\nB\r\n"}
        << QStringList{"B"} << 0;
    QTest::newRow("dropped line's terminator run split over reads")
        << Chunks{z1500 + "\r", "\nB\n"} << QStringList{"B"} << 0;
    // Dropping must last while the buffer's size is exceeded several times over, and must end at
    // the terminator so that the following 1000 bytes arrive whole.
    QTest::newRow("4000 bytes, then a line of exactly 1000")
        << Chunks{QByteArray(4000, 'w'), "\n" + x1000 + "\n"} << QStringList{QString(x1000)} << 0;
    QTest::newRow("dropped line followed by a partial one")
        << Chunks{z1500 + "\nAB"} << QStringList{} << 2;
}

void TestTransport::receiveFraming()
{
    QFETCH(Chunks, chunks);
    QFETCH(QStringList, lines);
    QFETCH(int, leftOver);

    feed(chunks);
    QCOMPARE(paneLines(), lines);
    QCOMPARE(FMRemoteProbe::rxLength(*window), leftOver);
}

// A line cut off by the end of a connection must not become the start of
// the first line of the next connection.
void TestTransport::partialLineOfOldConnectionIsDropped()
{
    feed({"FIRST\nhalf a li"});
    // The nine bytes are "half a li"; FIRST has already gone to the pane.
    QCOMPARE(FMRemoteProbe::rxLength(*window), 9);

    server->dropClient();
    QTRY_COMPARE(FMRemoteProbe::socket(*window)->state(), QAbstractSocket::UnconnectedState);
    // A lost connection leaves the fragment where it is...
    QCOMPARE(FMRemoteProbe::rxLength(*window), 9);

    // ...and a new connection from the dialog starts clean.
    LoopbackServer next(LoopbackServer::CommandPort);
    connectThroughDialog(*window, QStringLiteral("127.0.0.1"), next.port());
    QVERIFY(next.waitForClient());
    QTRY_COMPARE(FMRemoteProbe::socket(*window)->state(), QAbstractSocket::ConnectedState);
    next.write("NEW LINE\n");
    QVERIFY(waitUntilConsumed(*window));
    // Had the fragment survived, the second line would read "half a liNEW LINE". FIRST stays
    // because a new connection does not clear the pane. The extra parentheses keep the comma
    // inside the braces from splitting the macro's arguments.
    QCOMPARE(paneLines(), (QStringList{"FIRST", "NEW LINE"}));
}

void TestTransport::sendFraming_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("bytes");

    // Not even a bare CR LF may go out, so the server receives the marker alone.
    QTest::newRow("empty sends nothing") << QString() << QByteArray();
    QTest::newRow("one blank") << QStringLiteral(" ") << QByteArray("\x20\r\n");
    QTest::newRow("a-umlaut as UTF-8") << QStringLiteral("\u00e4") << QByteArray("\xc3\xa4\r\n");
    QTest::newRow("command unchanged")
        << QStringLiteral("  REG  PS ") << QByteArray("  REG  PS \r\n");
    QTest::newRow("inner line breaks go out as they are")
        << QStringLiteral("A\r\nB") << QByteArray("A\r\nB\r\n");
    // One character outside the basic plane is two UTF-16 units in the QString but must leave as a
    // single four-byte UTF-8 sequence.
    QTest::newRow("emoji") << QStringLiteral("\U0001F4FB") << QByteArray("\xf0\x9f\x93\xbb\r\n");
}

void TestTransport::sendFraming()
{
    QFETCH(QString, line);
    QFETCH(QByteArray, bytes);

    FMRemoteProbe::sendLine(*window, line);
    // A marker line sent afterwards shows that everything before it arrived.
    FMRemoteProbe::sendLine(*window, QStringLiteral("END"));
    // TCP may deliver the bytes in pieces, so the wait is for the marker at the end; the exact
    // comparison follows once nothing more is due.
    QTRY_VERIFY(server->received.endsWith("END\r\n"));
    QCOMPARE(server->received, bytes + "END\r\n");
}

QTEST_MAIN(TestTransport)
#include "tst_transport.moc"
