// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef POSTEDEVENTS_H
#define POSTEDEVENTS_H

// Windows: keeps posted events (timers, repaints, the receive path's own
// slices) coming while socket notifications flood the message queue.
//
// Qt's event dispatcher on Windows sends posted events once per pass of the
// event loop and otherwise only when the message queue runs empty. Under a
// flood of received data the queue never does: the playback clock stood
// still and the window was not repainted until the flood ended. Once per
// event loop, this gives posted events their turn whenever 10 ms have gone
// by without one, as the event loop does on other systems. Elsewhere it
// does nothing.
void keepPostedEventsFlowing();

#endif // POSTEDEVENTS_H
