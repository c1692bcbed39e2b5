// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// libFuzzer target for what --decode-mpx reads: the WAV reader and the
// demodulator behind it.
//
// Input: byte 0 chooses the path, the rest is the data.
//   even   the data is a file: SampleReader opens it (a WAV by its header,
//          raw 32-bit float samples at 120 kHz otherwise), and whatever
//          samples it gives, up to four seconds, go to the demodulator
//   odd    the data is raw 32-bit float samples, repeated to half a second
//          at 120 kHz, so that even a short input reaches every stage of
//          the demodulator (it needs a tenth of a second before it starts)
// Nothing may crash, hang or read out of bounds, and the analysis must be
// sane: counts not negative, the length what was fed, every group inside the
// signal.

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mpxdemodulator.h"
#include "wavfile.h"

namespace {

constexpr int RawRate = 120000;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_mpx: %s\n", what);
    std::abort();
}

void analyse(MpxDemodulator &demodulator, qint64 fed, int rate)
{
    const MpxAnalysis result = demodulator.finish();
    if (result.blocksGood < 0 || result.blocksCorrected < 0 || result.blocksBad < 0)
        fail("a negative block count");
    if (std::fabs(result.seconds - double(fed) / rate) > 1e-9)
        fail("the length is not what was fed");
    for (const MpxDecodedGroup &group : result.groups) {
        if (!(group.seconds >= 0 && group.seconds <= result.seconds + 1))
            fail("a group outside the signal");
    }
}

void fromFile(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail("cannot write the input file");
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    SampleReader reader;
    if (!reader.open(path, RawRate, SampleFormat::Float32))
        return;
    const int rate = reader.sampleRate();
    if (!MpxDemodulator::checkRate(rate).isEmpty() || rate > 1000000)
        return;
    MpxDemodulator demodulator(rate);
    std::vector<float> buffer(65536);
    const qint64 limit = qint64(rate) * 4;
    qint64 fed = 0;
    while (fed < limit) {
        const qsizetype n = reader.read(
            buffer.data(), qsizetype(std::min<qint64>(qint64(buffer.size()), limit - fed)));
        if (n < 0)
            return;
        if (n == 0)
            break;
        if (n > qsizetype(buffer.size()))
            fail("the reader gave more than was asked for");
        demodulator.feed(buffer.data(), n);
        fed += n;
    }
    analyse(demodulator, fed, rate);
}

void rawSamples(const uint8_t *data, size_t size)
{
    const size_t count = size / sizeof(float);
    if (count == 0)
        return;
    std::vector<float> samples(RawRate / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        std::memcpy(&samples[i], data + (i % count) * sizeof(float), sizeof(float));
    MpxDemodulator demodulator(RawRate);
    demodulator.feed(samples.data(), qsizetype(samples.size()));
    analyse(demodulator, qint64(samples.size()), RawRate);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] & 1)
        rawSamples(data + 1, size - 1);
    else
        fromFile(data + 1, size - 1);
    return 0;
}
