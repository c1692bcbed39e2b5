// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "postedevents.h"

// Other systems' event loops give posted events their turn between socket
// notifications by themselves.
void keepPostedEventsFlowing()
{
}
