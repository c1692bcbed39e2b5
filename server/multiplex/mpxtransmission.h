// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef MPXTRANSMISSION_H
#define MPXTRANSMISSION_H

#include <QList>
#include <QObject>
#include <QTimer>

#include <QElapsedTimer>

#include <vector>

#include "mpxmodulator.h"
#include "rdsfiller.h"

class MpxDevice;
class MpxSink;
class Transmitter;

// The multiplex of what the transmitter sends, slot by slot: a slot that
// sends a group carries that group; a slot without one carries a filler
// group (see RdsFiller) once a group has gone out, and before the first
// group unframed idle bits. Fillers are not groups sent: the transmitter's
// counters and digests never see them.
class MpxTransmission : public QObject
{
    Q_OBJECT
public:
    // How often a sink is brought up to date (a WAV's header).
    static constexpr int SyncIntervalMs = 1000;

    MpxTransmission(const MpxSettings &settings, MpxSink *sink, QObject *parent = nullptr);

    // Follows the transmitter's slots from now on.
    void attach(Transmitter *transmitter);
    // For a sound card: writes the lead the card plays ahead of the first
    // slot (one group period and 100 ms more) and starts it, and from now on
    // tops the card up with fillers when it has run dry. Call right before
    // the transmitter starts.
    bool startDevice(MpxDevice *device);
    // Renders the rest and finishes the sink; false (errorString()) when
    // anything failed.
    bool finish();

    qint64 fillerGroups() const { return fillers; }
    qint64 idleSlots() const { return idle; }
    QString errorString() const { return error; }

    // Offline: one group period of idle bits, then the groups one after the
    // other, written as fast as the sink takes them, and the sink finished
    // (OfflineModulation, to the end). False with error when the sink
    // failed.
    static bool modulate(const QList<RdsGroup> &groups, const MpxSettings &settings, MpxSink *sink,
                         QString *error);

signals:
    // The sink failed; the signal stops here.
    void failed(const QString &message);
    // A line for the operator's log.
    void logMessage(const QString &message);

private:
    void onGroupSent(const RdsGroup &group);
    void onEmptySlot();
    void addFiller();
    bool flush();

    MpxModulator modulator;
    RdsFiller filler;
    MpxSink *sink;
    MpxDevice *device = nullptr;
    std::vector<float> samples;
    QTimer syncTimer;
    qint64 fillers = 0;
    qint64 idle = 0;
    bool broken = false;
    bool finished = false;
    QString error;
};

// The multiplex of a list of groups, written offline a few groups at a
// time: one group period of idle bits first (a receiver needs a moment to
// find the carrier and the bit clock), then the groups one after the other,
// as fast as the sink takes them. The sink is brought up to date twice a
// second, so that a run that is killed leaves a WAV whose header counts
// what was written up to a second before.
class OfflineModulation
{
public:
    OfflineModulation(const QList<RdsGroup> &groups, const MpxSettings &settings, MpxSink *sink);

    // Writes the next few groups (0.7 s of signal); false once every group
    // is in or the sink failed.
    bool step();
    // Ends the signal after the groups written so far, as a whole one (the
    // last pulses die away), and finishes the sink, which for a WAV writes
    // the header that counts it all. False (errorString()) when anything
    // failed.
    bool finish();

    qsizetype groupsDone() const { return done; }
    QString errorString() const;

private:
    bool flush();

    const QList<RdsGroup> &groups;
    MpxModulator modulator;
    MpxSink *sink;
    std::vector<float> samples;
    QElapsedTimer sinceSync;
    qsizetype done = 0;
    bool broken = false;
    bool finished = false;
};

#endif // MPXTRANSMISSION_H
