// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef RDSENCODER_H
#define RDSENCODER_H

#include <QList>
#include <QString>
#include <QStringList>

#include "rdsgroup.h"

// Builds a group sequence that carries a programme identification, a
// programme service name and one or more radiotexts: the way a small
// encoder would fill a log for playback.
struct RdsEncoderSettings
{
    quint16 pi = 0;
    QString ps;             // up to 8 characters
    QStringList radiotexts; // each up to 64 characters
    int pty = 0;            // programme type 0..31
    bool tp = false;        // traffic programme flag
    int groups = 0;         // total groups; 0: one round of each text
};

class RdsEncoder
{
public:
    // The four 0A groups of one programme service name.
    static QList<RdsGroup> psGroups(const RdsEncoderSettings &settings);
    // The 2A groups of one radiotext with the given text A/B flag: the text,
    // an end-of-text mark when it is shorter than 64 characters, and
    // spaces up to the end of the last segment.
    static QList<RdsGroup> radiotextGroups(const RdsEncoderSettings &settings, const QString &text,
                                           bool abFlag);

    // The whole log: the radiotexts in turn (each gets an equal share of
    // the groups, and the A/B flag toggles from one to the next), each
    // share alternating the four service-name groups with four radiotext
    // segments. Returns an empty list and sets error for settings that
    // cannot be encoded.
    static QList<RdsGroup> encode(const RdsEncoderSettings &settings, QString *error);

    // Checks the texts; returns an empty text when they can be encoded.
    static QString validate(const RdsEncoderSettings &settings);
};

#endif // RDSENCODER_H
