// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "mpxdevice.h"

#ifdef POLYBAND_HAVE_ALSA
#include "alsaoutput.h"
#endif

// Decides at compile time whether the multiplex can reach a sound card: with ALSA compiled in,
// open() hands out an AlsaOutput that has already been opened, otherwise it reports an error.
bool MpxDevice::available()
{
#ifdef POLYBAND_HAVE_ALSA
    return true;
#else
    return false;
#endif
}

std::unique_ptr<MpxDevice> MpxDevice::open(const QString &name, int sampleRate, SampleFormat format,
                                           QString *error)
{
#ifdef POLYBAND_HAVE_ALSA
    auto device = std::make_unique<AlsaOutput>();
    if (!device->open(name, sampleRate, format)) {
        *error = device->errorString();
        // The error text has to be taken before this, as returning destroys the device.
        return nullptr;
    }
    return device;
#else
    Q_UNUSED(name);
    Q_UNUSED(sampleRate);
    Q_UNUSED(format);
    *error = QStringLiteral("this build has no sound-card output (it was built without ALSA)");
    return nullptr;
#endif
}
