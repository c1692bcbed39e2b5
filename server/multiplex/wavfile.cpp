// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "wavfile.h"

#include <QFileInfo>
#include <QtEndian>

#include <cmath>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Writes mono WAV files or raw samples, and reads WAV or raw input back as floats.
// WavWriter::open() puts down a header for zero samples, write() appends behind it, and sync() and
// finish() rewrite that header in place from the running count, which works because its length
// depends on the sample format alone. SampleReader::open() looks at the first bytes, walks the
// chunks of a WAV up to its samples and leaves the file there, so that read() carries on from that
// position. Errors are kept as text for errorString(), and the writer holds on to its first one.
constexpr quint16 FormatPcm = 1;
constexpr quint16 FormatFloat = 3;
constexpr quint16 FormatExtensible = 0xFFFE;
constexpr int Ds64Size = 28; // RIFF size, data size, sample count (64 bits each), table length
// The largest format or ds64 chunk taken: both are a few dozen bytes, and a
// header's claim is not trusted with an allocation.
constexpr quint32 MaxHeaderChunk = 65536;
// The most one read of samples holds as raw bytes.
constexpr int MaxReadBytes = 1 << 20;

void put16(QByteArray *out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out->append(bytes, 2);
}

void put32(QByteArray *out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out->append(bytes, 4);
}

void put64(QByteArray *out, quint64 value)
{
    char bytes[8];
    qToLittleEndian(value, bytes);
    out->append(bytes, 8);
}

// Must equal the length of what header() builds, 94 bytes for float and 80 for s16: after a
// failure finish() subtracts it from the file size to count the samples on disk.
int headerSize(SampleFormat format)
{
    // RIFF header, JUNK/ds64, fmt (18 bytes with the fact chunk for
    // floating point, 16 for integers), data chunk header.
    return format == SampleFormat::Float32 ? 12 + 8 + Ds64Size + 8 + 18 + 12 + 8
                                           : 12 + 8 + Ds64Size + 8 + 16 + 8;
}

} // namespace

QString sampleFormatName(SampleFormat format)
{
    return format == SampleFormat::Float32 ? QStringLiteral("float") : QStringLiteral("s16");
}

bool parseSampleFormat(const QString &text, SampleFormat *format)
{
    if (text == QLatin1String("float")) {
        *format = SampleFormat::Float32;
        return true;
    }
    if (text == QLatin1String("s16")) {
        *format = SampleFormat::Int16;
        return true;
    }
    return false;
}

int bytesPerSample(SampleFormat format)
{
    return format == SampleFormat::Float32 ? 4 : 2;
}

void appendSamples(QByteArray *bytes, const float *samples, qsizetype count, SampleFormat format)
{
    const qsizetype at = bytes->size();
    bytes->resize(at + count * bytesPerSample(format));
    char *out = bytes->data() + at;
    // Floats are stored as they come, beyond full scale too; the clipping applies to integers.
    if (format == SampleFormat::Float32) {
        for (qsizetype i = 0; i < count; ++i)
            qToLittleEndian(samples[i], out + 4 * i);
        return;
    }
    for (qsizetype i = 0; i < count; ++i) {
        // 1.0 becomes 32767 and -1.0 becomes -32767. 1.5 rounds to 49151 and is held at 32767
        // before the cast, as converting a float outside the range of qint16 is undefined.
        const float x = std::round(samples[i] * 32767.0f);
        const qint16 v = qint16(x > 32767.0f ? 32767.0f : x < -32768.0f ? -32768.0f : x);
        qToLittleEndian(v, out + 2 * i);
    }
}

WavWriter::~WavWriter()
{
    if (file.isOpen())
        finish();
}

bool WavWriter::open(const QString &target, int sampleRate, SampleFormat format)
{
    path = target;
    rate = sampleRate;
    sampleFormat = format;
    samples = 0;
    failed = false;
    error.clear();
    if (target == QLatin1String("-")) {
        raw = true;
#ifdef Q_OS_WIN
        // Samples are bytes, not text: no line-end translation.
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        if (!file.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            error = QStringLiteral("cannot write to standard output: %1").arg(file.errorString());
            return false;
        }
        return true;
    }
    raw = false;
    const QFileInfo info(target);
    if (info.exists() && !info.isFile()) {
        error = QStringLiteral("%1 is not a regular file (a WAV needs its header written last; "
                               "- writes raw samples to standard output)")
                    .arg(target);
        return false;
    }
    file.setFileName(target);
    // Unbuffered, so that a full disk shows in the write that meets it and finish() can go by the
    // size the file system reports.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        error = QStringLiteral("cannot write %1: %2").arg(target, file.errorString());
        return false;
    }
    // The header goes in first, with a count of zero, to hold the place the samples follow. When
    // that fails, finish() repairs the file or removes it.
    if (!writeHeader()) {
        finish();
        return false;
    }
    return true;
}

QByteArray WavWriter::header() const
{
    const bool floating = sampleFormat == SampleFormat::Float32;
    const int bps = bytesPerSample(sampleFormat);
    const quint64 dataBytes = quint64(samples) * quint64(bps);
    // The RIFF size leaves out the first 8 bytes: 192000 samples of s16 give 80 - 8 + 384000 =
    // 384072. It is larger than both the data size and the sample count, so when it fits in 32
    // bits they do too.
    const quint64 riffSize = quint64(headerSize(sampleFormat)) - 8 + dataBytes;
    const bool rf64 = riffSize > riffLimit;

    QByteArray h;
    h.reserve(headerSize(sampleFormat));
    h.append(rf64 ? "RF64" : "RIFF", 4);
    put32(&h, rf64 ? 0xFFFFFFFFu : quint32(riffSize));
    h.append("WAVE", 4);
    // Room for the sizes RF64 keeps in 64 bits; a plain RIFF skips it.
    h.append(rf64 ? "ds64" : "JUNK", 4);
    put32(&h, Ds64Size);
    if (rf64) {
        put64(&h, riffSize);
        put64(&h, dataBytes);
        put64(&h, quint64(samples));
        put32(&h, 0);
    } else {
        h.append(QByteArray(Ds64Size, '\0'));
    }
    h.append("fmt ", 4);
    put32(&h, floating ? 18 : 16);
    put16(&h, floating ? FormatFloat : FormatPcm);
    put16(&h, 1);
    put32(&h, quint32(rate));
    put32(&h, quint32(rate * bps));
    put16(&h, quint16(bps));
    put16(&h, quint16(8 * bps));
    if (floating) {
        put16(&h, 0);
        h.append("fact", 4);
        put32(&h, 4);
        put32(&h, rf64 ? 0xFFFFFFFFu : quint32(samples));
    }
    h.append("data", 4);
    put32(&h, rf64 ? 0xFFFFFFFFu : quint32(dataBytes));
    return h;
}

bool WavWriter::writeHeader()
{
    const QByteArray h = header();
    const qint64 end = file.pos();
    if (!file.seek(0) || file.write(h) != h.size()) {
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    // On the first call end is 0 and the file already stands right behind the header, where the
    // samples begin; later calls go back to the end of the samples.
    if (end > h.size() && !file.seek(end)) {
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

void WavWriter::fail(const QString &what)
{
    if (!failed)
        error = what;
    failed = true;
}

bool WavWriter::write(const float *data, qsizetype count)
{
    if (!file.isOpen() || failed)
        return false;
    buffer.clear();
    appendSamples(&buffer, data, count, sampleFormat);
    // A write may stop short (the disk fills up); the next one says why.
    qint64 done = 0;
    while (done < buffer.size()) {
        const qint64 n = file.write(buffer.constData() + done, buffer.size() - done);
        if (n <= 0) {
            fail(QStringLiteral("cannot write %1: %2")
                     .arg(raw ? QStringLiteral("to standard output") : path, file.errorString()));
            return false;
        }
        done += n;
    }
    // Counted only once the whole batch is written, so after a failure finish() works out the
    // number from the file size instead.
    samples += count;
    return true;
}

bool WavWriter::sync()
{
    if (!file.isOpen() || failed)
        return false;
    return raw || writeHeader();
}

bool WavWriter::finish()
{
    if (!file.isOpen())
        return !failed;
    if (raw) {
        file.close();
        return !failed;
    }
    if (failed) {
        // Keep the whole samples that reached the disk and make the header
        // count exactly those.
        file.unsetError();
        const qint64 onDisk = QFileInfo(path).size();
        const qint64 head = headerSize(sampleFormat);
        const QString why = error;
        if (onDisk < head) {
            file.close();
            QFile::remove(path);
            error = why;
            return false;
        }
        // The division drops a sample written in part: with 1000 bytes of float on disk, (1000 -
        // 94) / 4 gives 226, and the file is cut to 998 bytes.
        samples = (onDisk - head) / bytesPerSample(sampleFormat);
        failed = false;
        const bool fixed = file.resize(head + samples * bytesPerSample(sampleFormat))
                           && writeHeader();
        file.close();
        if (!fixed)
            QFile::remove(path);
        // The repair cleared failed and may have set another error. The first cause goes back in,
        // and the caller still gets false, since a write was lost.
        failed = true;
        error = why;
        return false;
    }
    const bool ok = writeHeader();
    file.close();
    return ok;
}

bool SampleReader::open(const QString &path, int rawRate, SampleFormat rawFormat)
{
    error.clear();
    wav = false;
    done = 0;
    total = -1;
    bool opened = false;
    if (path == QLatin1String("-")) {
#ifdef Q_OS_WIN
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        opened = file.open(stdin, QIODevice::ReadOnly);
    } else {
        file.setFileName(path);
        opened = file.open(QIODevice::ReadOnly);
    }
    if (!opened) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    if (path != QLatin1String("-")) {
        // peek() leaves the position alone, so raw input is still read from its first byte.
        // Standard input is taken as raw without this look.
        const QByteArray start = file.peek(12);
        if (start.size() == 12 && (start.startsWith("RIFF") || start.startsWith("RF64"))
            && start.mid(8, 4) == "WAVE") {
            wav = true;
            if (!readHeader()) {
                error = QStringLiteral("%1: %2").arg(path, error);
                return false;
            }
            return true;
        }
    }
    rate = rawRate;
    channels = 1;
    floating = rawFormat == SampleFormat::Float32;
    bits = floating ? 32 : 16;
    return true;
}

// The chunks up to the samples, one after the other: the format and, in
// RF64, the 64-bit sizes are read, anything else is skipped.
bool SampleReader::readHeader()
{
    const bool rf64 = file.read(12).startsWith("RF64");
    quint64 dataSize64 = 0;
    int blockAlign = 0; // 0 until a format chunk has been read
    for (;;) {
        // Each chunk begins with a 4-byte name and a 4-byte size. A pass uses up at least these 8
        // bytes, so the loop ends at the data chunk, at an error or at the end of the file.
        const QByteArray head = file.read(8);
        if (head.size() < 8) {
            error = QStringLiteral("no data chunk");
            return false;
        }
        const QByteArray id = head.left(4);
        const quint32 size = qFromLittleEndian<quint32>(head.constData() + 4);
        // In RF64 a size of 0xFFFFFFFF points to the ds64 chunk, which has to come before the
        // data; other sizes are taken as they stand.
        if (id == "data")
            return readDataChunk(rf64 && size == 0xFFFFFFFFu ? dataSize64 : size, blockAlign);
        QByteArray body;
        if (!readChunk(id, size, &body))
            return false;
        // The data size comes second, after the 8 bytes of the RIFF size; 24 bytes hold all three
        // sizes.
        if (id == "ds64" && size >= 24)
            dataSize64 = qFromLittleEndian<quint64>(body.constData() + 8);
        else if (id == "fmt " && !readFormatChunk(body, &blockAlign))
            return false;
    }
}

// The claimed size is checked before anything is read: only the small
// chunks whose contents count are held, the rest is skipped.
bool SampleReader::readChunk(const QByteArray &id, quint32 size, QByteArray *body)
{
    const bool wanted = id == "fmt " || id == "ds64";
    if (wanted && size > MaxHeaderChunk) {
        error =
            QStringLiteral("the %1 chunk claims %2 bytes").arg(QString::fromLatin1(id)).arg(size);
        return false;
    }
    // Compared in 64 bits against what is left of the file. A sequential one has no known size, so
    // there the count actually read or skipped decides.
    bool whole = file.isSequential() || qint64(size) <= file.size() - file.pos();
    if (whole && wanted) {
        *body = file.read(size);
        whole = body->size() == qsizetype(size);
    } else if (whole) {
        whole = file.skip(size) == qint64(size);
    }
    if (!whole) {
        error = QStringLiteral("the %1 chunk is cut short").arg(QString::fromLatin1(id));
        return false;
    }
    // Chunks keep to even offsets.
    if (size & 1)
        file.skip(1);
    return true;
}

bool SampleReader::readFormatChunk(const QByteArray &body, int *blockAlign)
{
    if (body.size() < 16) {
        error = QStringLiteral("the format chunk is too short");
        return false;
    }
    quint16 tag = qFromLittleEndian<quint16>(body.constData());
    channels = qFromLittleEndian<quint16>(body.constData() + 2);
    rate = int(qFromLittleEndian<quint32>(body.constData() + 4));
    const int align = qFromLittleEndian<quint16>(body.constData() + 12);
    bits = qFromLittleEndian<quint16>(body.constData() + 14);
    // The extensible form keeps the real format code in the first two bytes of its subformat, at
    // offset 24, and is 40 bytes long in full.
    if (tag == FormatExtensible && body.size() >= 40)
        tag = qFromLittleEndian<quint16>(body.constData() + 24);
    floating = tag == FormatFloat;
    const bool known = (tag == FormatPcm && (bits == 16 || bits == 24 || bits == 32))
                       || (floating && (bits == 32 || bits == 64));
    if (!known) {
        error = QStringLiteral("samples of format %1 with %2 bits are not supported (integers of "
                               "16, 24 or 32 bits, floating point of 32 or 64 bits are)")
                    .arg(tag)
                    .arg(bits);
        return false;
    }
    // Stereo at 24 bits must announce 2 * 24 / 8 = 6 bytes a frame. What passes here has a frame
    // of at least 2 bytes, so 0 can stand for a format chunk not yet read, and later divisions by
    // the frame size hold.
    if (channels < 1 || align != channels * bits / 8 || rate <= 0) {
        error = QStringLiteral("the format chunk does not add up");
        return false;
    }
    *blockAlign = align;
    return true;
}

bool SampleReader::readDataChunk(quint64 bytes, int blockAlign)
{
    if (blockAlign == 0) {
        error = QStringLiteral("the data chunk comes before the format chunk");
        return false;
    }
    const quint64 there = quint64(file.size() - file.pos());
    if (bytes > there) {
        error = QStringLiteral("the header announces %1 bytes of samples, the file holds %2")
                    .arg(bytes)
                    .arg(there);
        return false;
    }
    // A frame cut short at the end is left out: 1003 bytes at 6 a frame make 167 frames.
    total = qint64(bytes / quint64(blockAlign));
    return true;
}

qsizetype SampleReader::read(float *out, qsizetype count)
{
    // Counts are in frames, each giving one sample. At 6 bytes a frame a call returns at most
    // 1048576 / 6 = 174762, so a result below count does not mean the end; 0 does.
    const int frameBytes = channels * bits / 8;
    // However many channels a frame claims, one read holds a bounded amount.
    count = qMin<qsizetype>(count, qMax(1, MaxReadBytes / frameBytes));
    if (total >= 0)
        count = qMin<qsizetype>(count, qsizetype(total - done));
    if (count <= 0)
        return 0;
    chunk.resize(count * frameBytes);
    qsizetype got = 0;
    while (got < chunk.size()) {
        const qint64 n = file.read(chunk.data() + got, chunk.size() - got);
        if (n < 0) {
            error = file.errorString();
            return -1;
        }
        if (n == 0)
            break;
        got += qsizetype(n);
    }
    const qsizetype frames = got / frameBytes;
    const char *in = chunk.constData();
    for (qsizetype i = 0; i < frames; ++i) {
        const char *p = in + i * frameBytes;
        float v = 0;
        // Integers are divided by 2^(bits - 1), so the lowest value reads as -1.0. The three bytes
        // of a 24-bit sample go to the top of 32 bits, which puts its sign bit in the right place:
        // 00 00 C0 becomes 0xC0000000 and reads as -0.5.
        if (floating && bits == 32)
            v = qFromLittleEndian<float>(p);
        else if (floating)
            v = float(qFromLittleEndian<double>(p));
        else if (bits == 16)
            v = qFromLittleEndian<qint16>(p) / 32768.0f;
        else if (bits == 24)
            v = float(qint32(quint32(quint8(p[0])) << 8 | quint32(quint8(p[1])) << 16
                             | quint32(quint8(p[2])) << 24)
                      / 2147483648.0);
        else
            v = float(qFromLittleEndian<qint32>(p) / 2147483648.0);
        out[i] = v;
    }
    done += frames;
    // For a WAV, count was already held to what remains, so fewer frames mean that announced
    // samples are not there. Raw input has no announced length and may simply end.
    if (total >= 0 && frames < count && done < total) {
        error = QStringLiteral("the file ends before the samples its header announces");
        return -1;
    }
    return frames;
}
