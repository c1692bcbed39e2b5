// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef MPXSINK_H
#define MPXSINK_H

#include <QString>

// Where the multiplex goes: a WAV file, standard output, a sound card.
class MpxSink
{
public:
    virtual ~MpxSink() = default;
    virtual bool write(const float *samples, qsizetype count) = 0;
    // Called about once a second while serving (a WAV brings its header
    // up to date).
    virtual bool sync() { return true; }
    // Writes out what is pending and closes; false when something failed
    // on the way (errorString() says what).
    virtual bool finish() = 0;
    virtual QString errorString() const = 0;
};

#endif // MPXSINK_H
