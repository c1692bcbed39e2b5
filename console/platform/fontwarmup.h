// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef FONTWARMUP_H
#define FONTWARMUP_H

#include <thread>

// Loads the system's font configuration on a second thread while the main
// thread connects to the display and builds the window. Reading that
// configuration is the largest single cost before a window with text can be
// shown; done in parallel, the toolkit finds it ready when it first needs a
// font. Create one before the QApplication; it waits for its thread when
// destroyed. Where the toolkit does not use the font configuration library,
// it does nothing.
class FontWarmUp
{
public:
    FontWarmUp();
    ~FontWarmUp();

    FontWarmUp(const FontWarmUp &) = delete;
    FontWarmUp &operator=(const FontWarmUp &) = delete;

private:
    std::thread worker;
};

#endif // FONTWARMUP_H
