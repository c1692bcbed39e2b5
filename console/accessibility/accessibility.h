// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef ACCESSIBILITY_H
#define ACCESSIBILITY_H

class QWidget;

// What a screen reader says for the widgets of the main window and the
// about box. Left to themselves, the command line took the group box's
// title ("Kommando Historie"), the lists and pictures had no name and the
// link could not be reached from the keyboard. Nothing visible changes.
//
// The widgets are found among the children of `window` and `box` by the
// object names their forms give them (each form names a widget as its
// member: "run", "history", "registered", "events"; "label", "label_2",
// "label_3"); call these once the form is set up. A widget that is not
// there is left out.
void describeMainWindow(QWidget *window);
void describeAboutBox(QWidget *box);

#endif // ACCESSIBILITY_H
