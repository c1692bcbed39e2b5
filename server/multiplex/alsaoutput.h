// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef ALSAOUTPUT_H
#define ALSAOUTPUT_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include "mpxdevice.h"

// As <alsa/asoundlib.h> declares it, which this header does without.
typedef struct _snd_pcm snd_pcm_t; // NOLINT(bugprone-reserved-identifier): ALSA's own tag

// The multiplex on a sound card through ALSA, without resampling (the
// card must take the multiplex's rate itself, one of
// MpxSettings::SampleRates, or through a plug device that only converts
// the sample format or the channels). The card is opened
// non-blocking with half a second of buffer; what it cannot take yet waits
// here and is offered again a few milliseconds later. A mono stream is
// asked for first, then two channels carrying the same signal.
//
// A device that takes samples faster than real time (the null device, the
// file plug-in) has no clock to give: then the system clock paces the
// signal.
class AlsaOutput : public QObject, public MpxDevice
{
    Q_OBJECT
public:
    AlsaOutput();
    ~AlsaOutput() override;

    bool open(const QString &name, int sampleRate, SampleFormat format);

    bool write(const float *samples, qsizetype count) override;
    bool finish() override;
    QString errorString() const override { return error; }

    Transmitter::Clock clock() override;
    bool start() override;
    void skipFrames(qint64 frames) override { skipped += frames; }
    bool takeUnderrun() override;

private:
    bool push();
    bool fail(const QString &what, int code);
    qint64 nowNs();

    snd_pcm_t *pcm = nullptr;
    QString device;
    QString error;
    int rate = 0;
    int channels = 1;
    SampleFormat sampleFormat = SampleFormat::Float32;
    int frameBytes = 4;
    QByteArray pending; // frames the card has not taken yet
    QByteArray converted;
    qint64 written = 0; // frames handed to write()
    qint64 skipped = 0;
    qint64 lastNs = 0;
    bool started = false;
    bool freeRunning = false;
    bool underrun = false;
    bool failed = false;
    QElapsedTimer wall;
    QTimer retry;
};

#endif // ALSAOUTPUT_H
