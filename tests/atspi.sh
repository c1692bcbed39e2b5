#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# What a screen reader hears from the events pane, heard on the
# accessibility bus itself: tst_announcements runs with its events going
# to the bus (not to a handler of its own) while atspi-listener.py listens
# there, and checks what the listener has written down. Run inside
# tests/a11ybus.sh.
#
#   atspi.sh TST_ANNOUNCEMENTS QT-VERSION
#
# Exits 77 (skipped) where python3-pyatspi is missing, and where Qt 6.8 or
# later made its announcements but the bus carried none of them to the
# listener (an accessibility bus older than its Announcement signal).
set -u

program=$1
qt_version=$2
here=$(cd "$(dirname "$0")" && pwd)
if ! /usr/bin/python3 -c "import pyatspi" 2>/dev/null; then
    echo "SKIP: python3 pyatspi not found (python3-pyatspi)"
    exit 77
fi

scratch=$(mktemp -d)
trap 'kill $listener 2>/dev/null; rm -rf "$scratch"' EXIT
/usr/bin/python3 "$here/atspi-listener.py" "$scratch/heard" "$scratch/ready" &
listener=$!
tries=0
until [ -f "$scratch/ready" ] || [ $tries -ge 600 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
[ -f "$scratch/ready" ] || { echo "FAIL: the listener did not start"; exit 1; }

rc=0
POLYBAND_ATSPI_LOG="$scratch/heard" "$program" || rc=$?
echo "== heard on the accessibility bus:"
cat "$scratch/heard"
if [ $rc -ne 0 ] && [ ! -s "$scratch/heard" ]; then
    case $qt_version in
    6.[0-7].*) ;;
    *)
        echo "SKIP: Qt $qt_version announces through AT-SPI's Announcement signal, and nothing of it reached the listener"
        exit 77
        ;;
    esac
fi
exit $rc
