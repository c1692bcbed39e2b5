// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QtTest>

#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>

#include "wavfile.h"

// The WAV files the server writes (header, RF64 beyond 4 GiB) and the ones
// the demodulator reads, from this writer or from other programs.
class TestWavFile : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls the private slots in declaration order. A slot ending in _data is no test
    // itself: it fills the table whose rows the slot of the same base name then runs through, once
    // per row, fetching the columns by name.
    void writesWhatItReads_data();
    void writesWhatItReads();
    void headerCurrentAfterSync();
    void becomesRf64();
    void readsOtherLayouts_data();
    void readsOtherLayouts();
    void rejectsBrokenFiles_data();
    void rejectsBrokenFiles();
    void rawWhenNoWav();
    void refusesWhatIsNoFile();

private:
    // Shared by all tests and deleted with its contents when the test object goes. Each test picks
    // its own file name in it, and tests with rows may write one name repeatedly.
    QTemporaryDir scratch;
};

namespace {

// Reads in place without a range check, so the caller must make sure that four bytes lie at this
// offset. The unaligned address is fine for qFromLittleEndian.
quint32 u32(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

quint16 u16(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

// A file that can't be opened comes back empty, the same as an empty file, so the caller's first
// comparison of the content fails.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Where a chunk's body starts in a RIFF/RF64 file, or -1.
int chunkAt(const QByteArray &file, const char *id)
{
    // The first chunk follows the 12 bytes of file id, size and "WAVE".
    int at = 12;
    while (at + 8 <= file.size()) {
        const quint32 size = u32(file, at + 4);
        if (file.mid(at, 4) == id)
            return at + 8;
        // Bodies are padded to an even length, and the size field doesn't count the pad byte: a
        // size of 15 moves on by 8 + 15 + 1 = 24. In an RF64 file the data chunk's size field
        // isn't its length, so look only for chunks up to and including data there.
        at += 8 + int(size) + int(size & 1);
    }
    return -1;
}

// A sine whose amplitude grows from 0 towards 1.2, so that long ramps also hold samples beyond
// full scale; with 30001 samples the amplitude passes 1.0 after about 25000. The product is a
// double before the division by count, so nothing is lost to integer division.
std::vector<float> sineRamp(int count)
{
    std::vector<float> samples(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        samples[size_t(i)] = float(1.2 * std::sin(i * 0.01) * i / count);
    return samples;
}

// Takes exactly four characters of id, so "fmt " needs its space. The size written is that of the
// body alone; an odd body gets a zero byte after it which the size leaves out.
QByteArray chunk(const char *id, const QByteArray &body)
{
    QByteArray out(id, 4);
    char size[4];
    qToLittleEndian(quint32(body.size()), size);
    out.append(size, 4);
    out += body;
    if (body.size() & 1)
        out += '\0';
    return out;
}

// Without extra this gives the plain 16-byte format body. With extra >= 0 the body grows to 40
// bytes, the tag argument is overwritten by the extensible tag, and extra becomes the sub-format.
QByteArray format(quint16 tag, quint16 channels, quint32 rate, quint16 bits, int extra = -1)
{
    QByteArray f(16, '\0');
    // Bytes per frame across all channels: two channels of 16 bits give 4. The 4-bit mono row of
    // the broken files gives 0 here.
    const quint16 align = quint16(channels * bits / 8);
    qToLittleEndian(tag, f.data());
    qToLittleEndian(channels, f.data() + 2);
    qToLittleEndian(rate, f.data() + 4);
    qToLittleEndian(quint32(rate * align), f.data() + 8);
    qToLittleEndian(align, f.data() + 12);
    qToLittleEndian(bits, f.data() + 14);
    if (extra >= 0) {
        // WAVE_FORMAT_EXTENSIBLE: the size of what follows, the valid bits,
        // the channel mask and the sub-format GUID, whose first two bytes
        // are the format tag.
        qToLittleEndian(quint16(0xFFFE), f.data());
        // The two-byte size field and the 22 bytes it counts. The sub-format starts at 8, after
        // size, valid bits and mask (2 + 2 + 4); the mask and the rest of the GUID stay zero.
        QByteArray ext(24, '\0');
        qToLittleEndian(quint16(22), ext.data());
        qToLittleEndian(bits, ext.data() + 2);
        qToLittleEndian(quint16(extra), ext.data() + 8);
        f += ext;
    }
    return f;
}

// The size counts "WAVE" and the chunks but not the eight bytes before them, hence body plus 4.
QByteArray wav(const QByteArray &body)
{
    QByteArray out("RIFF");
    char size[4];
    qToLittleEndian(quint32(4 + body.size()), size);
    out.append(size, 4);
    return out + "WAVE" + body;
}

// Interleaves the channels frame by frame, with the values in channel 0. Integers scale by the
// largest positive value, so 1.0 fits and -1.0 becomes -32767 in 16 bits, not -32768.
QByteArray samplesIn(int bits, bool floating, int channels, const QList<double> &values)
{
    QByteArray out;
    for (double v : values) {
        for (int c = 0; c < channels; ++c) {
            const double x = c == 0 ? v : -0.5; // other channels carry something else
            // Room for the widest sample, a double; only the first bits / 8 bytes are appended.
            char bytes[8];
            if (floating && bits == 64) {
                qToLittleEndian(x, bytes);
            } else if (floating) {
                qToLittleEndian(float(x), bytes);
            } else if (bits == 16) {
                qToLittleEndian(qint16(std::lround(x * 32767)), bytes);
            } else if (bits == 24) {
                // There is no 24-bit integer type, so the low three bytes are stored by hand,
                // lowest first. -0.5 rounds to -4194304 and gives the bytes 00 00 C0.
                const qint32 i = qint32(std::lround(x * 8388607));
                bytes[0] = char(i & 0xFF);
                bytes[1] = char((i >> 8) & 0xFF);
                bytes[2] = char((i >> 16) & 0xFF);
            } else {
                qToLittleEndian(qint32(std::lround(x * 2147483647.0)), bytes);
            }
            out.append(bytes, bits / 8);
        }
    }
    return out;
}

} // namespace

void TestWavFile::writesWhatItReads_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("floating");
    QTest::newRow("float, 192 kHz") << 192000 << true;
    QTest::newRow("16 bits, 228 kHz") << 228000 << false;
}

void TestWavFile::writesWhatItReads()
{
    QFETCH(int, rate);
    QFETCH(bool, floating);
    const SampleFormat f = floating ? SampleFormat::Float32 : SampleFormat::Int16;
    // The rate is part of the name, so rows need different rates to keep their files apart.
    const QString path = scratch.filePath(QStringLiteral("round-%1.wav").arg(rate));
    const std::vector<float> samples = sineRamp(30001);
    WavWriter writer;
    QVERIFY2(writer.open(path, rate, f), qPrintable(writer.errorString()));
    // Two calls of unequal length show that the second block continues the first and that the
    // counts add up.
    QVERIFY(writer.write(samples.data(), 10000));
    QVERIFY(writer.write(samples.data() + 10000, 20001));
    QVERIFY(writer.finish());
    QCOMPARE(writer.samplesWritten(), 30001);

    const QByteArray file = readAll(path);
    const int bps = floating ? 4 : 2;
    QCOMPARE(file.left(4), QByteArray("RIFF"));
    QCOMPARE(u32(file, 4), quint32(file.size() - 8));
    QCOMPARE(file.mid(8, 4), QByteArray("WAVE"));
    const int fmt = chunkAt(file, "fmt ");
    QVERIFY(fmt > 0);
    // In the WAV format tag 3 is IEEE float and 1 is integer PCM.
    QCOMPARE(u16(file, fmt), quint16(floating ? 3 : 1));
    QCOMPARE(u16(file, fmt + 2), quint16(1));
    QCOMPARE(u32(file, fmt + 4), quint32(rate));
    QCOMPARE(u32(file, fmt + 8), quint32(rate * bps));
    QCOMPARE(u16(file, fmt + 12), quint16(bps));
    QCOMPARE(u16(file, fmt + 14), quint16(8 * bps));
    if (floating)
        QCOMPARE(u32(file, chunkAt(file, "fact")), quint32(30001));
    const int data = chunkAt(file, "data");
    // chunkAt() gives the start of the body; the chunk's size field is the four bytes just before
    // it.
    QCOMPARE(u32(file, data - 4), quint32(30001 * bps));
    // The data must be the last thing in the file. Both 120004 and 60002 bytes are even, so no pad
    // byte follows.
    QCOMPARE(data + 30001 * bps, int(file.size()));

    SampleReader reader;
    // Rate 0 and Float32 must give way to what the header says: the rate is compared below, and
    // the 16-bit row would not read back as floats.
    QVERIFY2(reader.open(path, 0, SampleFormat::Float32), qPrintable(reader.errorString()));
    QVERIFY(reader.isWav());
    QCOMPARE(reader.sampleRate(), rate);
    QCOMPARE(reader.announcedSamples(), 30001);
    std::vector<float> back(40000);
    // The buffer is larger than the file, so a short count marks the end and the next read returns
    // 0.
    QCOMPARE(reader.read(back.data(), 40000), 30001);
    QCOMPARE(reader.read(back.data(), 40000), 0);
    for (int i = 0; i < 30001; ++i) {
        // 16 bits clip at full scale and keep what rounding to 1/32767 leaves.
        const float expected = floating ? samples[size_t(i)]
                                        : std::clamp(samples[size_t(i)], -1.0f, 1.0f);
        // Float samples must come back bit for bit, even those beyond 1.0; 16-bit ones may be off
        // by two steps of 1/32768.
        QVERIFY2(std::fabs(back[size_t(i)] - expected) <= (floating ? 0.0f : 2.0f / 32768),
                 qPrintable(QString::number(i)));
    }
}

void TestWavFile::headerCurrentAfterSync()
{
    // While the server writes, the file is a whole WAV after every sync.
    const QString path = scratch.filePath(QStringLiteral("growing.wav"));
    const std::vector<float> samples = sineRamp(5000);
    WavWriter writer;
    QVERIFY(writer.open(path, 192000, SampleFormat::Float32));
    // The sizes must grow with each round: after the second, data counts 40000 bytes and fact
    // 10000 samples. The file is read through a handle of its own while the writer still has it
    // open.
    for (int round = 1; round <= 3; ++round) {
        QVERIFY(writer.write(samples.data(), 5000));
        QVERIFY(writer.sync());
        const QByteArray file = readAll(path);
        QCOMPARE(u32(file, 4), quint32(file.size() - 8));
        QCOMPARE(u32(file, chunkAt(file, "data") - 4), quint32(round * 5000 * 4));
        QCOMPARE(u32(file, chunkAt(file, "fact")), quint32(round * 5000));
    }
    QVERIFY(writer.finish());
}

void TestWavFile::becomesRf64()
{
    // Past what a RIFF size can count the header becomes RF64: its sizes go
    // to the ds64 chunk that took the place of the JUNK chunk.
    const QString path = scratch.filePath(QStringLiteral("big.wav"));
    const std::vector<float> samples = sineRamp(3000);
    WavWriter writer;
    // A low limit stands in for 4 GiB, so a tiny file crosses it: 1000 samples of two bytes stay
    // below 4000, 3000 samples make 6000 and pass it.
    writer.setRiffLimit(4000);
    QVERIFY(writer.open(path, 228000, SampleFormat::Int16));
    QVERIFY(writer.write(samples.data(), 1000));
    QVERIFY(writer.sync());
    QByteArray file = readAll(path);
    QCOMPARE(file.left(4), QByteArray("RIFF"));
    QVERIFY(chunkAt(file, "JUNK") > 0);
    QVERIFY(writer.write(samples.data() + 1000, 2000));
    QVERIFY(writer.finish());

    file = readAll(path);
    QCOMPARE(file.left(4), QByteArray("RF64"));
    // All ones in a 32-bit size field tells readers to take the real size from ds64.
    QCOMPARE(u32(file, 4), 0xFFFFFFFFu);
    const int ds64 = chunkAt(file, "ds64");
    QCOMPARE(ds64, 20); // where the JUNK chunk was
    // ds64 holds three 64-bit values in a row: the RIFF size, the data size in bytes (3000 * 2)
    // and the sample count.
    QCOMPARE(qFromLittleEndian<quint64>(file.constData() + ds64), quint64(file.size() - 8));
    QCOMPARE(qFromLittleEndian<quint64>(file.constData() + ds64 + 8), quint64(6000));
    QCOMPARE(qFromLittleEndian<quint64>(file.constData() + ds64 + 16), quint64(3000));
    QCOMPARE(u32(file, chunkAt(file, "data") - 4), 0xFFFFFFFFu);

    SampleReader reader;
    QVERIFY2(reader.open(path, 0, SampleFormat::Float32), qPrintable(reader.errorString()));
    // The count must come from ds64, as the data chunk's own size field is all ones.
    QCOMPARE(reader.announcedSamples(), 3000);
    std::vector<float> back(4000);
    QCOMPARE(reader.read(back.data(), 4000), 3000);
}

void TestWavFile::readsOtherLayouts_data()
{
    QTest::addColumn<QByteArray>("file");
    // The test holds the same five values as floats; change both together.
    const QList<double> values = {0.0, 0.25, -0.5, 0.75, -1.0};
    QTest::newRow("24 bits") << wav(chunk("fmt ", format(1, 1, 250000, 24))
                                    + chunk("data", samplesIn(24, false, 1, values)));
    QTest::newRow("32-bit integers") << wav(chunk("fmt ", format(1, 1, 250000, 32))
                                            + chunk("data", samplesIn(32, false, 1, values)));
    QTest::newRow("64-bit float") << wav(chunk("fmt ", format(3, 1, 250000, 64))
                                         + chunk("data", samplesIn(64, true, 1, values)));
    QTest::newRow("stereo, first channel") << wav(chunk("fmt ", format(1, 2, 250000, 16))
                                                  + chunk("data", samplesIn(16, false, 2, values)));
    QTest::newRow("extensible float") << wav(chunk("fmt ", format(3, 1, 250000, 32, 3))
                                             + chunk("data", samplesIn(32, true, 1, values)));
    // The LIST body is 15 bytes long, so the reader has to skip a pad byte to find the format
    // chunk. The explicit length is needed because the text contains zero bytes.
    QTest::newRow("other chunks first") << wav(
        chunk("LIST", QByteArray("INFOISFT\x03\0\0\0ab\0", 15))
        + chunk("fmt ", format(1, 1, 250000, 16)) + chunk("data", samplesIn(16, false, 1, values)));
}

void TestWavFile::readsOtherLayouts()
{
    QFETCH(QByteArray, file);
    const QString path = scratch.filePath(QStringLiteral("other.wav"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(file);
    // Closing flushes the bytes to disk before the reader opens the path.
    out.close();
    SampleReader reader;
    QVERIFY2(reader.open(path, 0, SampleFormat::Float32), qPrintable(reader.errorString()));
    QCOMPARE(reader.sampleRate(), 250000);
    // Room for more than five, so a stereo file read as ten single samples would show up as a
    // wrong count.
    float back[8] = {};
    QCOMPARE(reader.read(back, 8), 5);
    const float expected[5] = {0.0f, 0.25f, -0.5f, 0.75f, -1.0f};
    // The tolerance leaves room for integer scaling: -32767 / 32768 is about 0.00003 away from
    // -1.0.
    for (int i = 0; i < 5; ++i)
        QVERIFY2(std::fabs(back[i] - expected[i]) < 1e-4f, qPrintable(QString::number(back[i])));
}

void TestWavFile::rejectsBrokenFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");
    const QByteArray fmt16 = chunk("fmt ", format(1, 1, 192000, 16));
    const QByteArray data = chunk("data", QByteArray(200, '\0'));
    // Loses the last 50 bytes of data while its chunk header still says 200.
    QByteArray cut = wav(fmt16 + data);
    cut.chop(50);
    QTest::newRow("cut short") << cut << QStringLiteral("announces 200 bytes");
    QTest::newRow("8 bits") << wav(chunk("fmt ", format(1, 1, 192000, 8)) + data)
                            << QStringLiteral("not supported");
    QTest::newRow("compressed") << wav(chunk("fmt ", format(2, 1, 192000, 4)) + data)
                                << QStringLiteral("not supported");
    QTest::newRow("data first") << wav(data + fmt16) << QStringLiteral("before the format");
    QTest::newRow("no data") << wav(fmt16) << QStringLiteral("no data chunk");
    // Two channels of 16 bits need a block size of 4; the field at offset 12 is set to 3 instead.
    QByteArray odd = format(1, 2, 192000, 16);
    qToLittleEndian(quint16(3), odd.data() + 12);
    QTest::newRow("block size wrong")
        << wav(chunk("fmt ", odd) + data) << QStringLiteral("does not add up");
    // A chunk's claimed size is checked before anything is held for it.
    QByteArray huge = QByteArray("junk") + QByteArray("\xf0\xff\xff\xff", 4) + QByteArray(100, 'x');
    QTest::newRow("a chunk claims 4 GB")
        << wav(fmt16 + huge) << QStringLiteral("junk chunk is cut short");
    QByteArray hugeFormat = QByteArray("fmt ") + QByteArray("\xf0\xff\xff\xff", 4)
                            + format(1, 1, 192000, 16);
    QTest::newRow("a format chunk claims 4 GB")
        << wav(hugeFormat + data) << QStringLiteral("fmt  chunk claims 4294967280 bytes");
}

void TestWavFile::rejectsBrokenFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    const QString path = scratch.filePath(QStringLiteral("broken.wav"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(file);
    out.close();
    SampleReader reader;
    QVERIFY(!reader.open(path, 0, SampleFormat::Float32));
    // The message column is a part of the error text, so each file must fail for its own reason
    // and not just fail.
    QVERIFY2(reader.errorString().contains(message), qPrintable(reader.errorString()));
}

void TestWavFile::rawWhenNoWav()
{
    // A file that is no WAV holds raw samples of the given format and rate.
    const QString path = scratch.filePath(QStringLiteral("raw.s16"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(samplesIn(16, false, 1, {0.5, -0.25, 1.0}));
    out.close();
    SampleReader reader;
    // Here the rate and format passed in do count, as there is no header to give them.
    QVERIFY(reader.open(path, 228000, SampleFormat::Int16));
    QVERIFY(!reader.isWav());
    QCOMPARE(reader.sampleRate(), 228000);
    float back[4] = {};
    QCOMPARE(reader.read(back, 4), 3);
    QVERIFY(std::fabs(back[0] - 0.5f) < 1e-4f && std::fabs(back[1] + 0.25f) < 1e-4f);
}

void TestWavFile::refusesWhatIsNoFile()
{
    // A WAV needs its header written last: a directory (or a device, a
    // pipe) is refused up front.
    WavWriter writer;
    QVERIFY(!writer.open(scratch.path(), 192000, SampleFormat::Float32));
    QVERIFY2(writer.errorString().contains(QStringLiteral("not a regular file")),
             qPrintable(writer.errorString()));
    // The refusal must leave the directory in place.
    QVERIFY(QFileInfo(scratch.path()).isDir());
}

// Supplies main() with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWavFile)
#include "tst_wavfile.moc"
