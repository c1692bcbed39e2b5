// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "mpxtransmission.h"

#include <QElapsedTimer>

#include <cmath>

#include "mpxdevice.h"
#include "rdsblocks.h"
#include "transmitter.h"

// Turns sent RDS groups into multiplex samples and hands them to a sink, either live in step with
// a transmitter's slots or offline from a list. In both cases bits go into the modulator, render()
// puts samples into a buffer, and flush() writes and empties it. A failed write or sync sets
// broken for good, after which later slots and steps do nothing. For a sound card, startDevice()
// comes before the first slot. Both kinds end with finish(), which closes the sink even after a
// failure.
MpxTransmission::MpxTransmission(const MpxSettings &settings, MpxSink *output, QObject *parent)
    : QObject(parent), modulator(settings), sink(output)
{
    syncTimer.setInterval(SyncIntervalMs);
    connect(&syncTimer, &QTimer::timeout, this, [this]() {
        // Once the sink has failed, broken keeps the timer from emitting failed() again on each
        // tick.
        if (!broken && !this->sink->sync()) {
            broken = true;
            error = this->sink->errorString();
            emit failed(error);
        }
    });
}

void MpxTransmission::attach(Transmitter *transmitter)
{
    connect(transmitter, &Transmitter::groupSent, this, &MpxTransmission::onGroupSent);
    connect(transmitter, &Transmitter::slotWithoutGroup, this, &MpxTransmission::onEmptySlot);
    syncTimer.start();
}

bool MpxTransmission::startDevice(MpxDevice *card)
{
    device = card;
    const int rate = modulator.settings().sampleRate;
    const double lead = double(RdsBlocks::GroupBits) / Mpx::BitRate + 0.1;
    // Idle bits go in eight at a time, so the lead overshoots by little. An RDS group of 104 bits
    // at 1187.5 bit/s lasts about 87.6 ms; with the 100 ms added, that is at least 36016 samples
    // at 192 kHz.
    while (modulator.sampleCount() < qint64(std::ceil(lead * rate))) {
        modulator.addIdle(8);
        modulator.render(&samples);
    }
    // The lead has to be written before the card starts to play; a failed write leaves it
    // unstarted.
    return flush() && device->start();
}

void MpxTransmission::onGroupSent(const RdsGroup &group)
{
    if (broken)
        return;
    filler.observe(group);
    modulator.addGroup(group);
    modulator.render(&samples);
    flush();
}

void MpxTransmission::onEmptySlot()
{
    if (broken)
        return;
    if (filler.ready()) {
        addFiller();
    } else {
        modulator.addIdle(RdsBlocks::GroupBits);
        ++idle;
    }
    modulator.render(&samples);
    flush();
}

void MpxTransmission::addFiller()
{
    modulator.addGroup(filler.next());
    ++fillers;
}

bool MpxTransmission::flush()
{
    if (broken)
        return false;
    if (!samples.empty() && !sink->write(samples.data(), qsizetype(samples.size()))) {
        samples.clear();
        broken = true;
        error = sink->errorString();
        emit failed(error);
        return false;
    }
    samples.clear();
    if (device && device->takeUnderrun()) {
        // The card ran dry (the server was held up): give it two groups'
        // worth of fillers back, which the group clock leaves out.
        const qint64 before = modulator.sampleCount();
        for (int i = 0; i < 2; ++i) {
            if (filler.ready())
                addFiller();
            else
                modulator.addIdle(RdsBlocks::GroupBits);
        }
        modulator.render(&samples);
        device->skipFrames(modulator.sampleCount() - before);
        emit logMessage(
            QStringLiteral("the sound card ran dry; %1 ms of fillers inserted")
                .arg((modulator.sampleCount() - before) * 1000 / modulator.settings().sampleRate));
        // The buffer was emptied above, so this second pass writes the fillers alone and then asks
        // for an underrun again.
        return flush();
    }
    return true;
}

bool MpxTransmission::finish()
{
    if (finished)
        return !broken;
    finished = true;
    syncTimer.stop();
    if (!broken) {
        modulator.finish(&samples);
        flush();
    }
    device = nullptr;
    // Runs even when broken, so that the sink can still close; its error is taken only when no
    // earlier one is kept.
    const bool closed = sink->finish();
    if (!closed && !broken) {
        broken = true;
        error = sink->errorString();
    }
    return !broken;
}

bool MpxTransmission::modulate(const QList<RdsGroup> &groups, const MpxSettings &settings,
                               MpxSink *sink, QString *error)
{
    OfflineModulation run(groups, settings, sink);
    // step() returns false at the end of the list and on a failure alike; finish() tells them
    // apart.
    while (run.step()) {
    }
    if (!run.finish()) {
        *error = run.errorString();
        return false;
    }
    return true;
}

// Holds a reference to the caller's list, which must outlive this object.
OfflineModulation::OfflineModulation(const QList<RdsGroup> &list, const MpxSettings &settings,
                                     MpxSink *output)
    : groups(list), modulator(settings), sink(output)
{
    sinceSync.start();
    modulator.addIdle(RdsBlocks::GroupBits);
}

bool OfflineModulation::step()
{
    constexpr int Batch = 8;
    if (broken || finished || done == groups.size())
        return false;
    for (int i = 0; i < Batch && done < groups.size(); ++i)
        modulator.addGroup(groups.at(done++));
    modulator.render(&samples);
    // With 20 groups the steps end at 8, 16 and 20, and the third already returns false.
    return flush() && done < groups.size();
}

bool OfflineModulation::flush()
{
    if (!samples.empty() && !sink->write(samples.data(), qsizetype(samples.size())))
        broken = true;
    samples.clear();
    if (!broken && sinceSync.hasExpired(MpxTransmission::SyncIntervalMs / 2)) {
        broken = !sink->sync();
        sinceSync.restart();
    }
    return !broken;
}

bool OfflineModulation::finish()
{
    if (finished)
        return !broken;
    finished = true;
    if (!broken) {
        modulator.finish(&samples);
        flush();
    }
    const bool closed = sink->finish();
    broken = broken || !closed;
    return !broken;
}

QString OfflineModulation::errorString() const
{
    return sink->errorString();
}
