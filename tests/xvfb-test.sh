#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a QtTest program in real X windows on a virtual display of its own.
#
#   xvfb-test.sh TEST [arguments...]
#
# Exits 77 (reported as skipped) where Xvfb is not installed.
set -u

for tool in xvfb-run xauth Xvfb; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: '$tool' not found; real-window tests need Xvfb (Debian packages xvfb and xauth)"
        exit 77
    fi
done
# A screen that holds the largest window the tests ask for.
exec xvfb-run -a -s "-screen 0 1920x1200x24 -br" env QT_QPA_PLATFORM=xcb "$@"
