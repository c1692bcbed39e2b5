// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef ACCESSIBILITY_H
#define ACCESSIBILITY_H

namespace Ui {
class FMRemoteUI;
class AboutUI;
} // namespace Ui

// What a screen reader says for the widgets of the main window and the
// about box. Left to themselves, the command line took the group box's
// title ("Kommando Historie"), the lists and pictures had no name and the
// link could not be reached from the keyboard. Nothing visible changes.
void describeMainWindow(const Ui::FMRemoteUI &ui);
void describeAboutBox(const Ui::AboutUI &form);

#endif // ACCESSIBILITY_H
