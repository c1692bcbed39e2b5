// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// libFuzzer target for the receive path of the console.
//
// Arbitrary server bytes, cut into arbitrary reads, go through the window's
// own receive(), handleLine() and showPending(). Every line they deliver is
// checked against a small reference model of the line framing and of the
// line handling written here, and against a property that needs no model
// of the read passes at all. The console's text rules are checked against
// the same model on their own as well, without the window: the line
// cutter over each connection's bytes, the reply rule and the separator
// neutralising on every line, and the registered list's bookkeeping on a
// list of its own whose removals are done in steps of the current budget.
// Any difference aborts with a description.
//
// Input: byte 0 is n, the number of control bytes that follow; the rest is
// the byte stream the server sends. The control bytes are a script, run from
// its first byte to its last and then again from the start for as long as
// some of the stream is not queued yet:
//   00-3F       queue a chunk of 1..64 bytes of the stream
//   40-7F, b    queue a chunk of 1..16384 bytes: ((first & 3F) << 8 | b) + 1
//   80-BF       budget of the following receive() calls: 1..63 lines;
//               BF means no limit (the starting value)
//   C0-FF       by the low two bits: 0 call receive() once, 1 showPending(),
//               2 a new connection, 3 switch between port 4000 (command
//               port) and 4001 (data port)
// A chunk is what the source reports as available at one time, so a read
// pass never crosses the end of a chunk. Whatever is left at the end is
// queued as one chunk and received and shown slice by slice, as the window's
// drain timer does it.

#include <QApplication>
#include <QIODevice>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QStringListModel>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "linerules.h"
#include "testsupport.h"
#include "textrows.h"

namespace {

constexpr int BufferSize = 1024;
// What fits in the buffer with a terminator byte behind it.
constexpr int MaxLineLength = BufferSize - 1;
constexpr int MaxOps = 4096;
constexpr quint32 CommandPort = 4000;
constexpr quint32 DataPort = 4001;
constexpr int Unlimited = std::numeric_limits<int>::max();

[[noreturn]] void fail(const char *format, ...)
{
    std::fputs("\nfuzz_receive: MISMATCH: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

QByteArray shown(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() > 200)
        utf8 = utf8.left(200) + "...(" + QByteArray::number(utf8.size()) + " bytes)";
    return utf8.toPercentEncoding(" :!\"#$&'()*+,/;<=>?@[]^_`{|}~");
}

void expectText(const char *what, const QString &expected, const QString &actual)
{
    if (expected == actual)
        return;
    qsizetype at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    fail("%s differs at character %lld\n  expected (%lld): %s\n  actual   (%lld): %s", what,
         qlonglong(at), qlonglong(expected.size()), shown(expected).constData(),
         qlonglong(actual.size()), shown(actual).constData());
}

// A received line as the pane shows it: U+FFFD for each character at which
// the pane would break it in two.
QString paneText(QString line)
{
    for (QChar &c : line) {
        const char16_t u = c.unicode();
        if (u == 0x2028 || u == 0x2029 || u == 0xFDD0 || u == 0xFDD1)
            c = QChar::ReplacementCharacter;
    }
    return line;
}

bool isTerminator(char c)
{
    return c == '\0' || c == '\r' || c == '\n';
}

// The chunks queued so far, as ranges of the input. The source and the model
// each walk them with a cursor of their own.
struct Chunk
{
    const char *data;
    qint64 size;
};
using Chunks = std::vector<Chunk>;

struct Cursor
{
    size_t chunk = 0;
    qint64 offset = 0;
    qint64 consumed = 0;

    // Bytes left in the current chunk, moving on to the next chunk once the
    // current one is used up.
    qint64 available(const Chunks &chunks)
    {
        while (chunk < chunks.size() && offset == chunks[chunk].size) {
            ++chunk;
            offset = 0;
        }
        return chunk < chunks.size() ? chunks[chunk].size - offset : 0;
    }
    const char *take(const Chunks &chunks, qint64 count)
    {
        const char *p = chunks[chunk].data + offset;
        offset += count;
        consumed += count;
        return p;
    }
};

// A sequential device that hands out the queued chunks and reports one chunk
// at a time as available; a read never goes past the end of a chunk. It
// records the size of every read that asks for data.
class ChunkSource : public QIODevice
{
public:
    ChunkSource() { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }

    void clear()
    {
        chunks.clear();
        cursor = Cursor();
        reads.clear();
    }
    void queue(const char *data, qint64 size)
    {
        if (size > 0)
            chunks.push_back({data, size});
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        return cursor.available(chunks) + QIODevice::bytesAvailable();
    }

    Chunks chunks;
    mutable Cursor cursor;
    std::vector<qint64> reads;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (maxSize <= 0)
            return 0;
        reads.push_back(maxSize);
        // The chunk only advances when its end has been reported through
        // bytesAvailable(), so one read can never join two chunks.
        if (cursor.chunk >= chunks.size())
            return 0;
        const qint64 count = std::min(maxSize, chunks[cursor.chunk].size - cursor.offset);
        if (count > 0)
            std::memcpy(data, cursor.take(chunks, count), size_t(count));
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }
};

// How the console should frame and handle the stream: lines end at any run
// of NUL, CR and LF; a line of up to 1023 bytes is delivered; one that
// reaches 1024 bytes is dropped, and so is the rest of it up to and
// including its terminator run, whichever read brought the bytes; a new
// connection drops the partial line.
struct Model
{
    Cursor cursor;
    QByteArray partial;
    bool discarding = false;
    std::vector<qint64> reads;

    QStringList pending;
    QString pane; // what the pane's raw text must be
    bool dataPort = false;
    qint32 fillLevel = 0;
    QStringList registered;

    void clear() { *this = Model(); }

    // One call of receive(): read passes until the source is empty, each
    // asking for what fits, stopping before a pass once budget lines wait.
    bool receive(const Chunks &chunks, int budget)
    {
        for (;;) {
            const qint64 available = cursor.available(chunks);
            if (available <= 0)
                return false;
            if (pending.size() >= budget)
                return true;
            const qint64 count = std::min<qint64>(available, BufferSize - partial.size());
            reads.push_back(count);
            const char *bytes = cursor.take(chunks, count);
            for (qint64 i = 0; i < count; ++i) {
                const char c = bytes[i];
                if (isTerminator(c)) {
                    if (discarding)
                        discarding = false;
                    else if (!partial.isEmpty())
                        deliver(partial);
                    partial.clear();
                } else if (!discarding) {
                    partial.append(c);
                    if (partial.size() > MaxLineLength) {
                        partial.clear();
                        discarding = true;
                    }
                }
            }
        }
    }

    void deliver(const QByteArray &bytes)
    {
        const QString line = QString::fromUtf8(bytes);
        if (line.isEmpty())
            return;
        // Its words are read from the line as received.
        pending.append(paneText(line));

        QString neutralised = line;
        ConsoleLines::neutraliseSeparators(neutralised);
        expectText("line with its separators neutralised", pending.constLast(), neutralised);

        const ConsoleLines::Reply expected = meaning(line);
        expectReply(ConsoleLines::readReply(line, dataPort ? ConsoleLines::Port::Data
                                                           : ConsoleLines::Port::Command),
                    expected);
        const QString name = expected.name.toString();
        if (expected.kind == ConsoleLines::Reply::FillLevel) {
            fillLevel = expected.level;
        } else if (expected.kind == ConsoleLines::Reply::Registered) {
            registered.append(name);
            acknowledged.push_back({true, name});
        } else if (expected.kind == ConsoleLines::Reply::Unregistered) {
            registered.removeAll(name);
            acknowledged.push_back({false, name});
        }
    }

    // What the line means by the words simplifying and splitting it gives.
    ConsoleLines::Reply meaning(const QString &line) const
    {
        ConsoleLines::Reply reply;
        const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() < 2)
            return reply;
        if (dataPort) {
            bool ok = false;
            const int level = words[1].toInt(&ok, 10);
            if (ok) {
                reply.kind = ConsoleLines::Reply::FillLevel;
                reply.level = level;
            }
            return reply;
        }
        if (words.size() < 3 || words[1] != QLatin1String("ok:"))
            return reply;
        if (words[0] == QLatin1String("REG"))
            reply.kind = ConsoleLines::Reply::Registered;
        else if (words[0] == QLatin1String("UNR"))
            reply.kind = ConsoleLines::Reply::Unregistered;
        else
            return reply;
        // The word stays alive in the caller's comparison only: copied.
        nameKept = words[2];
        reply.name = nameKept;
        return reply;
    }

    static void expectReply(const ConsoleLines::Reply &actual, const ConsoleLines::Reply &expected)
    {
        if (actual.kind != expected.kind || actual.level != expected.level
            || actual.name != expected.name)
            fail("reply rule: kind %d, level %d, name %s; expected kind %d, level %d, name %s",
                 int(actual.kind), actual.level, shown(actual.name.toString()).constData(),
                 int(expected.kind), expected.level, shown(expected.name.toString()).constData());
    }
    mutable QString nameKept;
    // The registrations (true) and unregistrations of names, in order, not
    // yet applied to the bookkeeping's own list.
    std::vector<std::pair<bool, QString>> acknowledged;

    // The pane starts a new block for each line, and only there.
    void show()
    {
        for (const QString &line : std::as_const(pending)) {
            if (shownAny)
                pane.append(QChar::ParagraphSeparator);
            shownAny = true;
            pane.append(line);
        }
        pending.clear();
    }
    bool shownAny = false;
};

// The stream as the server sent it, split into connections, to check the
// property every framing must keep whatever the reads were: what is shown
// is exactly the complete lines of up to 1023 bytes of each connection, in
// order; none longer, and no piece of one.
struct Stream
{
    const char *data = nullptr;
    qint64 size = 0;
    std::vector<qint64> connectionStarts;

    void check(const QStringList &shownLines) const
    {
        std::vector<qint64> starts = connectionStarts;
        starts.push_back(size);
        qsizetype next = 0;
        for (size_t c = 0; c + 1 < starts.size(); ++c) {
            qint64 lineStart = starts[c];
            for (qint64 i = starts[c]; i < starts[c + 1]; ++i) {
                if (!isTerminator(data[i]))
                    continue;
                const qint64 length = i - lineStart;
                const qint64 offset = lineStart;
                lineStart = i + 1;
                if (length == 0 || length > MaxLineLength)
                    continue;
                const QString text = paneText(QString::fromUtf8(data + offset, length));
                if (text.isEmpty())
                    continue;
                if (next >= shownLines.size() || shownLines[next] != text)
                    fail(
                        "line of %lld bytes at stream offset %lld not shown as shown line %lld: %s",
                        qlonglong(length), qlonglong(offset), qlonglong(next),
                        shown(text).constData());
                ++next;
            }
        }
        if (next != shownLines.size())
            fail("shown line %lld is no complete line of the stream: %s", qlonglong(next),
                 shown(shownLines[next]).constData());
        checkCutter(starts);
    }

    // The line cutter on its own, over each connection's bytes at once: the
    // lines it cuts are the stream's, of any length.
    void checkCutter(const std::vector<qint64> &starts) const
    {
        for (size_t c = 0; c + 1 < starts.size(); ++c) {
            std::vector<QByteArray> expected;
            qint64 lineStart = starts[c];
            for (qint64 i = starts[c]; i < starts[c + 1]; ++i) {
                if (!isTerminator(data[i]))
                    continue;
                if (i > lineStart)
                    expected.emplace_back(data + lineStart, i - lineStart);
                lineStart = i + 1;
            }
            QByteArray bytes(data + starts[c], starts[c + 1] - starts[c]);
            std::vector<QByteArray> cut;
            int at = 0;
            while (const int taken = ConsoleLines::cutLine(bytes.data() + at,
                                                           int(bytes.size()) - at)) {
                const QByteArray line(bytes.constData() + at); // up to the zeroed end
                if (!line.isEmpty())
                    cut.push_back(line);
                at += taken;
            }
            if (cut != expected)
                fail("the line cutter cuts %lld lines from connection %lld, the stream has %lld",
                     qlonglong(cut.size()), qlonglong(c), qlonglong(expected.size()));
        }
    }
};

QApplication *app = nullptr;
FMRemote *window = nullptr;
ChunkSource *source = nullptr;

class Run
{
public:
    Run(const char *stream, qint64 size)
    {
        this->stream.data = stream;
        this->stream.size = size;
        this->stream.connectionStarts.push_back(0);

        // The bytes past the partial line are never read; a fixed filler
        // keeps a run repeatable if they were.
        FMRemoteProbe::resetReceive(*window, 'Z');
        Ui::FMRemoteUI &ui = FMRemoteProbe::ui(*window);
        ui.events->clear();
        ui.registered->clear();
        FMRemoteProbe::setFillLevel(*window, 0);
        FMRemoteProbe::setPort(*window, CommandPort);
        source->clear();
        model.clear();
    }

    qint64 queued() const { return queuedBytes; }

    // The acknowledgements of the last receive() on the bookkeeping's own
    // list, an unregistration's rows removed `step` at a time, so that rows
    // are still marked while later acknowledgements come; then the rest.
    void applyToOwnList(int step)
    {
        for (const auto &[registration, name] : model.acknowledged) {
            if (registration) {
                ownList.insertRows(ownList.rowCount(), 1);
                ownList.setData(ownList.index(ownList.rowCount() - 1, 0), name);
            } else {
                ownRows.removeAll(name);
                ownRows.removeMarked(step);
            }
        }
        model.acknowledged.clear();
        ownRows.removeMarked(std::numeric_limits<int>::max());
        if (ownRows.marked() != 0)
            fail("bookkeeping: %d rows still marked", ownRows.marked());
        if (ownList.rowCount() != model.registered.size())
            fail("bookkeeping: %d rows in its list, expected %lld", ownList.rowCount(),
                 qlonglong(model.registered.size()));
        if (ownList.rowCount() <= 16)
            checkOwnList();
    }

    void checkOwnList()
    {
        expectText("the bookkeeping's own list", model.registered.join(QLatin1Char('|')),
                   ownList.stringList().join(QLatin1Char('|')));
    }

    void queue(qint64 count)
    {
        count = std::min(count, stream.size - queuedBytes);
        source->queue(stream.data + queuedBytes, count);
        queuedBytes += count;
    }

    void receive(int budget)
    {
        const bool full = FMRemoteProbe::receive(*window, source, budget);
        const bool modelFull = model.receive(source->chunks, budget);
        if (full != modelFull)
            fail("receive() returned %d, expected %d (budget %d)", full, modelFull, budget);
        applyToOwnList(budget);
        if (source->reads != model.reads) {
            QByteArray actual, expected;
            for (qint64 r : source->reads)
                actual += QByteArray::number(r) + ' ';
            for (qint64 r : model.reads)
                expected += QByteArray::number(r) + ' ';
            fail("read sizes differ\n  expected: %s\n  actual:   %s", expected.constData(),
                 actual.constData());
        }
        source->reads.clear();
        model.reads.clear();
        if (source->cursor.consumed != model.cursor.consumed)
            fail("%lld bytes read, expected %lld", qlonglong(source->cursor.consumed),
                 qlonglong(model.cursor.consumed));
        checkState();
    }

    void show()
    {
        const QString &events = FMRemoteProbe::pendingEvents(*window);
        expectText("pending lines", model.pending.join(QLatin1Char('\n')), events);
        if (FMRemoteProbe::pendingLines(*window) > 0)
            shownLines += events.split(QLatin1Char('\n'));
        FMRemoteProbe::showPending(*window);
        model.show();
        if (FMRemoteProbe::pendingLines(*window) != 0 || !events.isEmpty())
            fail("lines still pending after showPending()");
        linesChecked = 0;
        charsChecked = 0;

        // The blocks this call added; the whole text is compared at the end.
        QTextDocument *document = FMRemoteProbe::ui(*window).events->document();
        QString added;
        for (QTextBlock block = document->findBlockByNumber(blocksChecked); block.isValid();
             block = block.next()) {
            if (block.blockNumber() > 0)
                added.append(QChar::ParagraphSeparator);
            added.append(block.text());
        }
        expectText("text added to the events pane", model.pane.mid(paneChecked), added);
        paneChecked = model.pane.size();
        blocksChecked = paneChecked > 0 ? document->blockCount() : 0;
    }

    // What accepting the connection dialog does to the receive path: what the
    // old connection delivered is handled and shown, the list is emptied and
    // the partial line of the old connection is forgotten.
    void newConnection()
    {
        receive(Unlimited);
        show();
        FMRemoteProbe::ui(*window).registered->clear();
        checkOwnList();
        ownList.setStringList({});
        model.registered.clear();
        FMRemoteProbe::forgetPartialLine(*window);
        model.partial.clear();
        model.discarding = false;
        stream.connectionStarts.push_back(queuedBytes);
        checkState();
        checkRegistered();
    }

    void togglePort()
    {
        model.dataPort = !model.dataPort;
        FMRemoteProbe::setPort(*window, model.dataPort ? DataPort : CommandPort);
    }

    // Works off what is left the way the drain timer does.
    void drain(int budget)
    {
        while (source->bytesAvailable() > 0) {
            receive(budget);
            show();
        }
        receive(budget);
        show();
        if (model.cursor.consumed != stream.size)
            fail("%lld of %lld bytes consumed", qlonglong(model.cursor.consumed),
                 qlonglong(stream.size));
        expectText("events pane", model.pane,
                   FMRemoteProbe::ui(*window).events->document()->toRawText());
        checkRegistered();
        checkOwnList();
        stream.check(shownLines);
    }

private:
    // After each call: the lines added to those waiting for the pane, the
    // partial line kept, the fill level and the registered list.
    void checkState()
    {
        const QString &events = FMRemoteProbe::pendingEvents(*window);
        QString added;
        for (qsizetype i = linesChecked; i < model.pending.size(); ++i) {
            if (i > 0)
                added.append(QLatin1Char('\n'));
            added.append(model.pending[i]);
        }
        expectText("lines added to those pending", added, events.mid(charsChecked));
        if (FMRemoteProbe::pendingLines(*window) != model.pending.size())
            fail("%d lines pending, expected %lld", FMRemoteProbe::pendingLines(*window),
                 qlonglong(model.pending.size()));
        linesChecked = model.pending.size();
        charsChecked = events.size();

        const qint32 length = FMRemoteProbe::rxLength(*window);
        if (length < 0 || length > MaxLineLength)
            fail("%d bytes of a partial line kept between calls", length);
        const QByteArray partial(FMRemoteProbe::rxBuffer(*window), length);
        if (partial != model.partial)
            fail("partial line differs\n  expected (%lld): %s\n  actual   (%d): %s",
                 qlonglong(model.partial.size()),
                 model.partial.left(100).toPercentEncoding().constData(), length,
                 partial.left(100).toPercentEncoding().constData());

        if (FMRemoteProbe::fillLevel(*window) != model.fillLevel)
            fail("fill level %d, expected %d", FMRemoteProbe::fillLevel(*window), model.fillLevel);
        // A long list is compared entry by entry only at the end.
        const int entries = FMRemoteProbe::ui(*window).registered->count();
        if (entries != model.registered.size())
            fail("%d registered entries, expected %lld", entries,
                 qlonglong(model.registered.size()));
        if (entries <= 16)
            checkRegistered();
    }

    void checkRegistered()
    {
        QListWidget *list = FMRemoteProbe::ui(*window).registered;
        QStringList entries;
        for (int row = 0; row < list->count(); ++row)
            entries.append(list->item(row)->text());
        expectText("registered list", model.registered.join(QLatin1Char('|')),
                   entries.join(QLatin1Char('|')));
    }

    Stream stream;
    Model model;
    // The bookkeeping on a list of its own, beside the window's.
    QStringListModel ownList;
    TextRows ownRows{&ownList, nullptr};
    QStringList shownLines;
    qint64 queuedBytes = 0;
    // How much of the pending lines and of the pane is known to be right.
    qsizetype linesChecked = 0;
    qsizetype charsChecked = 0;
    qsizetype paneChecked = 0;
    int blocksChecked = 0;
};

} // namespace

// Text layout of unusual scripts makes the font code complain about each
// font it tries; that says nothing about the receive path.
QtMessageHandler standardHandler = nullptr;

void quietFonts(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.contains(QLatin1String("OpenType support missing")))
        standardHandler(type, context, message);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    standardHandler = qInstallMessageHandler(quietFonts);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "qt.qpa.*=false;qt.text.*=false");
    static int argc = 1;
    static char name[] = "fuzz_receive";
    static char *argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
    // The window is never shown and the event loop never runs, so its
    // connection attempt at start-up is dropped before it can report.
    window = new FMRemote;
    FMRemoteProbe::socket(*window)->abort();
    source = new ChunkSource;
    // Tearing down in order at exit lets the leak check at the end see only
    // what is really lost.
    std::atexit([]() {
        delete source;
        delete window;
        delete app;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t controls = std::min<size_t>(data[0], size - 1);
    const uint8_t *script = data + 1;
    const char *stream = reinterpret_cast<const char *>(data + 1 + controls);
    const qint64 streamSize = qint64(size - 1 - controls);

    Run run(stream, streamSize);
    int budget = Unlimited;
    size_t pc = 0;
    auto next = [&]() { return script[pc++ % controls]; };

    for (int ops = 0; controls > 0 && ops < MaxOps && (pc < controls || run.queued() < streamSize);
         ++ops) {
        const uint8_t op = next();
        const int value = op & 0x3F;
        switch (op >> 6) {
        case 0:
            run.queue(value + 1);
            break;
        case 1:
            run.queue(((value << 8) | next()) + 1);
            break;
        case 2:
            budget = value == 0x3F ? Unlimited : value + 1;
            break;
        default:
            switch (op & 3) {
            case 0:
                run.receive(budget);
                break;
            case 1:
                run.show();
                break;
            case 2:
                run.newConnection();
                break;
            default:
                run.togglePort();
                break;
            }
        }
    }
    run.queue(streamSize);
    run.drain(budget);

    // Posted events of the pane and the list would pile up without an event loop.
    QCoreApplication::sendPostedEvents();
    return 0;
}
