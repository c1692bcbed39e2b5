#!/usr/bin/python3
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""Asks X windows to close the way a window manager's close button does:
sends each window given by its id (decimal or 0x...) the WM_DELETE_WINDOW
message of the WM_PROTOCOLS it takes part in. Needs python3-xlib.

    closewindow.py WINDOW [WINDOW ...]
"""
import sys

from Xlib import X, display
from Xlib.protocol import event

if len(sys.argv) < 2:
    sys.exit("usage: closewindow.py WINDOW [WINDOW ...]")
d = display.Display()
protocols = d.intern_atom("WM_PROTOCOLS")
delete = d.intern_atom("WM_DELETE_WINDOW")
for arg in sys.argv[1:]:
    window = d.create_resource_object("window", int(arg, 0))
    message = event.ClientMessage(window=window, client_type=protocols,
                                  data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(message, event_mask=X.NoEventMask)
d.sync()
