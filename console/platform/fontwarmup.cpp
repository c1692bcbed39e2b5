// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "fontwarmup.h"

#ifdef POLYBAND_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

FontWarmUp::FontWarmUp()
{
#ifdef POLYBAND_HAVE_FONTCONFIG
    // The library publishes its configuration atomically: should the toolkit
    // ask before this thread is done, it loads one of its own and the spare
    // one is thrown away. Either way nobody waits for this thread.
    worker = std::thread([]() { FcInit(); });
#endif
}

FontWarmUp::~FontWarmUp()
{
    if (worker.joinable())
        worker.join();
}
