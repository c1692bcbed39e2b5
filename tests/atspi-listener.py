#!/usr/bin/python3
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""Listens on the accessibility bus as a screen reader does and writes one
line per event it hears from the console, each "SECONDS<TAB>KIND<TAB>TEXT"
(SECONDS on the system's monotonic clock, as QElapsedTimer counts it):

    notification  the name of a notification object shown (Qt 6.4 to 6.7)
    announcement  the text of an announcement (Qt 6.8 and later)
    insert        text inserted into the events pane: its length, a tab,
                  its last line
    delete        text removed from the events pane: the same
    caret         the events pane's text cursor moved: its offset
    selection     the events pane's selection changed
    value         the events pane's scroll bar moved
    name          an object's accessible name changed: the new name
    focus         an object got the focus: its role ("list item", "link",
                  "button", ...) and name

Creates READY once it listens. Needs python3-pyatspi.

    atspi-listener.py LOG READY
"""
import sys
import time

import pyatspi

PANE = "Server Ereignisse"

log = open(sys.argv[1], "w", buffering=1)


def write(kind, text):
    text = str(text).replace("\n", " ")
    log.write("%.3f\t%s\t%s\n" % (time.monotonic(), kind, text))


def in_pane(source, levels):
    # The scroll bar sits in a container of the pane; the text events come
    # from the pane itself.
    try:
        while source is not None and levels >= 0:
            if source.name == PANE:
                return True
            source = source.parent
            levels -= 1
    except Exception:  # a window of a test that has ended since
        pass
    return False


def heard(event):
    kind = event.type
    if kind.startswith("object:announcement"):
        write("announcement", str(event.any_data))
    elif kind.startswith("object:state-changed:showing"):
        if not event.detail1:
            return
        try:
            if event.source.getRole() != pyatspi.ROLE_NOTIFICATION:
                return
            name = event.source.name
        except Exception:
            return
        write("notification", name)
    elif kind.startswith("object:text-changed:"):
        if in_pane(event.source, 0):
            text = str(event.any_data)
            last = text.replace("\u2029", "\n").split("\n")[-1]
            write("insert" if kind.endswith("insert") else "delete",
                  "%d\t%s" % (len(text), last))
    elif kind.startswith("object:text-caret-moved"):
        if in_pane(event.source, 0):
            write("caret", event.detail1)
    elif kind.startswith("object:text-selection-changed"):
        if in_pane(event.source, 0):
            write("selection", "")
    elif kind.startswith("object:property-change:accessible-value"):
        if in_pane(event.source, 2):
            write("value", "")
    elif kind.startswith("object:property-change:accessible-name"):
        try:
            write("name", event.source.name)
        except Exception:
            pass
    elif kind.startswith("object:state-changed:focused"):
        if not event.detail1:
            return
        try:
            role = event.source.getRoleName()
            name = event.source.name
        except Exception:
            return
        # The bus of Debian 13 says "button" where Debian 12's says "push
        # button".
        if role == "push button":
            role = "button"
        write("focus", "%s %s" % (role, name))


pyatspi.Registry.registerEventListener(
    heard, "object:state-changed:showing", "object:state-changed:focused",
    "object:announcement", "object:text-changed", "object:text-caret-moved",
    "object:text-selection-changed", "object:property-change:accessible-value",
    "object:property-change:accessible-name")
open(sys.argv[2], "w").close()
pyatspi.Registry.start()
