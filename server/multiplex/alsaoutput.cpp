// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "alsaoutput.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstring>

// Plays multiplex samples on an ALSA sound card and derives a clock from what the card has played.
// A successful open() has to come first; write() then converts samples into a queue that push()
// feeds to the card without blocking, and a timer calls push() again while the card is full.
// start() sets playback going and decides whether the card's own position or the system clock
// gives the time. The first failure sticks: later writes are refused, and finish() returns false
// after closing the card.
AlsaOutput::AlsaOutput()
{
    // One shot is enough, because push() arms the timer again itself if the card is still full.
    retry.setSingleShot(true);
    connect(&retry, &QTimer::timeout, this, [this]() { push(); });
}

AlsaOutput::~AlsaOutput()
{
    if (pcm)
        snd_pcm_close(pcm);
}

bool AlsaOutput::fail(const QString &what, int code)
{
    // Only the first failure's text is kept, since later ones are usually its consequences. The
    // result is false so that callers can return it directly.
    if (!failed)
        error = QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(snd_strerror(code)));
    failed = true;
    return false;
}

bool AlsaOutput::open(const QString &name, int sampleRate, SampleFormat format)
{
    device = name;
    rate = sampleRate;
    sampleFormat = format;
    int code = snd_pcm_open(&pcm, name.toLocal8Bit().constData(), SND_PCM_STREAM_PLAYBACK,
                            SND_PCM_NONBLOCK);
    if (code < 0) {
        // Leaves nothing for the destructor or finish() to close.
        pcm = nullptr;
        return fail(QStringLiteral("cannot open sound card %1").arg(name), code);
    }
    const snd_pcm_format_t alsaFormat = format == SampleFormat::Float32 ? SND_PCM_FORMAT_FLOAT_LE
                                                                        : SND_PCM_FORMAT_S16_LE;
    // No resampling: the subcarrier and the pilot must reach the card as
    // they are. Half a second of buffer.
    for (int ch : {1, 2}) {
        code = snd_pcm_set_params(pcm, alsaFormat, SND_PCM_ACCESS_RW_INTERLEAVED, unsigned(ch),
                                  unsigned(rate), 0, 500000);
        if (code == 0) {
            channels = ch;
            break;
        }
    }
    if (code < 0) {
        return fail(QStringLiteral("sound card %1 cannot play %2 Hz %3 samples without "
                                   "resampling")
                        .arg(name)
                        .arg(rate)
                        .arg(format == SampleFormat::Float32 ? QStringLiteral("32-bit float")
                                                             : QStringLiteral("16-bit")),
                    code);
    }
    // Start as soon as a period is there, also after the card ran dry.
    snd_pcm_uframes_t buffer = 0, period = 0;
    snd_pcm_get_params(pcm, &buffer, &period);
    snd_pcm_sw_params_t *sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) == 0) {
        snd_pcm_sw_params_set_start_threshold(pcm, sw, period > 0 ? period : 1);
        snd_pcm_sw_params(pcm, sw);
    }
    frameBytes = channels * bytesPerSample(format);
    wall.start();
    return true;
}

bool AlsaOutput::write(const float *samples, qsizetype count)
{
    if (!pcm || failed)
        return false;
    converted.clear();
    appendSamples(&converted, samples, count, sampleFormat);
    if (channels == 1) {
        // With one channel a frame is one sample, so the converted bytes go in as they are.
        pending += converted;
    } else {
        const int bps = bytesPerSample(sampleFormat);
        const qsizetype at = pending.size();
        pending.resize(at + count * frameBytes);
        char *out = pending.data() + at;
        for (qsizetype i = 0; i < count; ++i) {
            // Each sample is repeated in both channels: with 16-bit samples a frame is 4 bytes,
            // and sample 3 lands at bytes 12 and 14 of the new part.
            for (qsizetype c = 0; c < channels; ++c)
                memcpy(out + i * frameBytes + c * bps, converted.constData() + i * bps,
                       size_t(bps));
        }
    }
    // Counts frames, not bytes or channel samples, and includes those still queued; the clock
    // subtracts these again.
    written += count;
    return push();
}

bool AlsaOutput::push()
{
    while (!pending.isEmpty() && !failed) {
        const snd_pcm_uframes_t frames = snd_pcm_uframes_t(pending.size() / frameBytes);
        const snd_pcm_sframes_t n = snd_pcm_writei(pcm, pending.constData(), frames);
        if (n == -EAGAIN) {
            // The buffer is full; the card takes the rest shortly.
            if (!retry.isActive())
                retry.start(5);
            // A full card is no failure: the rest stays in the queue, in order.
            return true;
        }
        if (n < 0) {
            if (n == -EPIPE)
                underrun = true;
            const int code = snd_pcm_recover(pcm, int(n), 1);
            if (code < 0)
                return fail(QStringLiteral("cannot play on sound card %1").arg(device), code);
            // Nothing was removed from the queue, so the same frames are offered again after the
            // recovery.
            continue;
        }
        // The card may take only part: of 1000 frames of 8 bytes it takes 600, 4800 bytes go and
        // the loop offers the other 400 frames.
        pending.remove(0, qsizetype(n) * frameBytes);
    }
    return !failed;
}

bool AlsaOutput::start()
{
    if (!pcm || failed)
        return false;
    // The start threshold may have set the card running during the earlier writes; only a card
    // still waiting is started here.
    if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED) {
        const int code = snd_pcm_start(pcm);
        if (code < 0)
            return fail(QStringLiteral("cannot start sound card %1").arg(device), code);
    }
    // A card holds what was just written; a device without a clock has
    // taken it all at once.
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm, &delay) < 0)
        delay = 0;
    const qint64 queued = written - pending.size() / frameBytes;
    // With 96000 frames handed over, a delay of 95000 means the card is holding them, while a
    // delay below 48000 marks it as free running.
    if (queued > 0 && delay < queued / 2) {
        freeRunning = true;
        if (log)
            log(QStringLiteral("sound card %1 takes samples faster than it could play them "
                               "(no clock of its own): the system clock paces the signal")
                    .arg(device));
    }
    started = true;
    // Restarted so that the system clock, if it paces the signal, counts from zero here.
    wall.start();
    return true;
}

qint64 AlsaOutput::nowNs()
{
    qint64 ns = 0;
    if (freeRunning || !started) {
        ns = started ? wall.nsecsElapsed() : 0;
    } else {
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm, &delay) < 0)
            delay = 0; // ran dry: everything written has been played
        // Frames still queued here or waiting in the card have not been heard: 96000 written, 6000
        // queued and a delay of 60000 make 30000 played.
        const qint64 played = written - pending.size() / frameBytes - qint64(delay);
        ns = (played - skipped) * 1000000000LL / rate;
    }
    // The card's count never goes back, but its reports may jitter.
    lastNs = qMax(lastNs, ns);
    return lastNs;
}

Transmitter::Clock AlsaOutput::clock()
{
    // The clock holds a plain pointer to this object and must not be called after its destruction.
    return [this]() { return nowNs(); };
}

bool AlsaOutput::takeUnderrun()
{
    // Reading clears the mark, so several underruns between two calls are reported as one.
    const bool was = underrun;
    underrun = false;
    return was;
}

bool AlsaOutput::finish()
{
    if (!pcm)
        return !failed;
    // The timer must not call push() once the card is closed.
    retry.stop();
    if (!failed) {
        // Play out what is left, then let the card finish it.
        snd_pcm_nonblock(pcm, 0);
        // In blocking mode the write waits for room, so this call empties the queue unless the
        // card fails.
        push();
        snd_pcm_drain(pcm);
    }
    snd_pcm_close(pcm);
    pcm = nullptr;
    return !failed;
}
