#!/usr/bin/python3
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""Listens on the accessibility bus as a screen reader does and writes one
line per thing it would speak from the console's events pane: the name of
a notification object shown (Qt 6.4 to 6.7), or the text of an announcement
(Qt 6.8 and later). Creates READY once it listens. Needs python3-pyatspi.

    atspi-listener.py LOG READY
"""
import sys

import pyatspi

log = open(sys.argv[1], "w", buffering=1)


def heard(event):
    if event.type.startswith("object:announcement"):
        log.write("announcement\t%s\n" % str(event.any_data))
        return
    if not event.detail1:
        return
    try:
        if event.source.getRole() != pyatspi.ROLE_NOTIFICATION:
            return
        name = event.source.name
    except Exception:  # a window of a test that has ended since
        return
    log.write("notification\t%s\n" % name)


pyatspi.Registry.registerEventListener(heard, "object:state-changed:showing",
                                       "object:announcement")
open(sys.argv[2], "w").close()
pyatspi.Registry.start()
