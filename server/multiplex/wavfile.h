// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef WAVFILE_H
#define WAVFILE_H

#include <QByteArray>
#include <QFile>
#include <QString>

#include "mpxsink.h"

// How samples are stored: 32-bit IEEE floating point or 16-bit integers,
// little-endian, one channel.
enum class SampleFormat { Float32, Int16 };

QString sampleFormatName(SampleFormat format);
bool parseSampleFormat(const QString &text, SampleFormat *format);
int bytesPerSample(SampleFormat format);
// Appends the samples in the format; full scale is 1.0, beyond is clipped.
void appendSamples(QByteArray *bytes, const float *samples, qsizetype count, SampleFormat format);

// Writes a mono WAV file, or raw samples to standard output for "-". The
// header always matches the samples on disk once sync() or finish() has
// run, and a file that outgrows the 4 GiB a RIFF header can count becomes
// RF64 (the header leaves room for that from the start). Only regular
// files are written: a WAV needs its header patched at the end.
class WavWriter : public MpxSink
{
public:
    WavWriter() = default;
    ~WavWriter() override;
    WavWriter(const WavWriter &) = delete;
    WavWriter &operator=(const WavWriter &) = delete;

    bool open(const QString &path, int sampleRate, SampleFormat format);
    bool write(const float *samples, qsizetype count) override;
    // Brings the header up to date with what has been written.
    bool sync() override;
    // Writes the final header and closes. After a failed write it makes the
    // header match the whole samples that reached the file (the file is cut
    // to them), so that no WAV is left with a wrong header.
    bool finish() override;

    bool isOpen() const { return file.isOpen(); }
    bool isRaw() const { return raw; }
    qint64 samplesWritten() const { return samples; }
    QString errorString() const override { return error; }

    // Where the header switches to RF64: the largest RIFF size it may
    // count. Tests make it small.
    void setRiffLimit(quint64 bytes) { riffLimit = bytes; }

private:
    QByteArray header() const;
    bool writeHeader();
    void fail(const QString &what);

    QFile file;
    QString path;
    QString error;
    int rate = 0;
    SampleFormat sampleFormat = SampleFormat::Float32;
    qint64 samples = 0;
    bool raw = false;
    bool failed = false;
    quint64 riffLimit = 0xFFFFFFFFULL;
    QByteArray buffer;
};

// Reads the samples of a WAV file (RIFF or RF64; integer PCM of 16, 24 or
// 32 bits or floating point of 32 or 64 bits; the first channel), or raw
// samples in a given format from a file that is no WAV or from standard
// input ("-").
class SampleReader
{
public:
    // rawRate and rawFormat describe raw input.
    bool open(const QString &path, int rawRate, SampleFormat rawFormat);
    // Reads up to count samples; returns how many, 0 at the end, -1 on error.
    qsizetype read(float *out, qsizetype count);

    int sampleRate() const { return rate; }
    bool isWav() const { return wav; }
    // Samples the header announces (-1 for raw input).
    qint64 announcedSamples() const { return total; }
    QString errorString() const { return error; }

private:
    bool readHeader();
    bool readChunk(const QByteArray &id, quint32 size, QByteArray *body);
    bool readFormatChunk(const QByteArray &body, int *blockAlign);
    bool readDataChunk(quint64 bytes, int blockAlign);

    QFile file;
    QString error;
    int rate = 0;
    int channels = 1;
    int bits = 16;
    bool floating = false;
    bool wav = false;
    qint64 total = -1;
    qint64 done = 0;
    QByteArray chunk;
};

#endif // WAVFILE_H
