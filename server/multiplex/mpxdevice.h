// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef MPXDEVICE_H
#define MPXDEVICE_H

#include <QString>

#include <functional>
#include <memory>

#include "mpxsink.h"
#include "transmitter.h"
#include "wavfile.h"

// A sound card that plays the multiplex. Its sample clock is the group
// clock: the transmitter takes its time from the frames the card has
// played, so that the two never drift apart however long the server runs.
class MpxDevice : public MpxSink
{
public:
    // Whether this build can play to a sound card at all.
    static bool available();
    // Opens the device for the rate and format; nothing (and *error) when it
    // cannot, or when this build has no sound-card output.
    static std::unique_ptr<MpxDevice> open(const QString &name, int sampleRate, SampleFormat format,
                                           QString *error);

    // Nanoseconds of frames played since start(), less the frames that are
    // no slots (skipFrames()).
    virtual Transmitter::Clock clock() = 0;
    // Starts the card on what has been written so far.
    virtual bool start() = 0;
    // Frames written that the clock leaves out: the lead ahead of the first
    // slot, and fillers written after the card ran dry.
    virtual void skipFrames(qint64 frames) = 0;
    // True once after the card ran dry and was started again.
    virtual bool takeUnderrun() = 0;

    // Lines for the operator's log.
    std::function<void(const QString &)> log;
};

#endif // MPXDEVICE_H
