#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program on a virtual X display: it starts, maps its window and
# keeps running; a grab of the window shows more than one plain colour; and
# asked to close the way a window manager's close button does it, it ends
# with exit code 0 after its farewell debug message.
#
#   realwindow.sh CLIENT OUTPUT.png
#
# Exits 77 (reported as skipped) where Xvfb or one of the window tools
# (tools/xwindow.sh) is not installed.
set -u

client=$1
picture=$2
tools=$(cd "$(dirname "$0")/../tools" && pwd)
# shellcheck source=../tools/xwindow.sh
. "$tools/xwindow.sh"

for tool in xvfb-run xauth Xvfb; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: '$tool' not found; the real-window check needs Xvfb (Debian packages xvfb and xauth)"
        exit 77
    fi
done
missing=$(xwindow_missing)
if [ -n "$missing" ]; then
    echo "SKIP: $missing not found; tools/install-deps.sh installs it"
    exit 77
fi

rm -f "$picture"
log="$picture.log"
export QT_QPA_PLATFORM=xcb

# Without a server on 1248 the program reports the refused connection in a
# message box; that box sits over the window and does not disturb the grab.
# The box, modal, takes the first request to close; the next one reaches
# the window.
# shellcheck disable=SC2016 # expanded by the inner shell
xvfb-run -a -s "-screen 0 1024x768x24 -br" sh -c '
    client=$1 picture=$2 log=$3 xwindow_tools=$4
    . "$xwindow_tools/xwindow.sh"
    "$client" 2>"$log" &
    pid=$!
    window=$(find_window 60 "^Polyband Client v")
    if [ -z "$window" ] || ! grab_window "$window" "$picture" 800 480 16 60; then
        kill "$pid" 2>/dev/null
        echo "FAIL: no usable grab of the window"
        exit 1
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "FAIL: the program is no longer running"
        exit 1
    fi

    tries=0
    while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 120 ]; do
        close_windows polyband-client
        sleep 0.5
        tries=$((tries + 1))
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        echo "FAIL: the program did not end when its windows were closed"
        exit 1
    fi
    wait "$pid"
    rc=$?
    if [ "$rc" -ne 0 ]; then
        echo "FAIL: the program ended with exit code $rc"
        cat "$log"
        exit 1
    fi
    farewells=$(grep -c "^~tcp remote fm client\$" "$log")
    if [ "$farewells" -ne 1 ]; then
        echo "FAIL: expected the farewell debug message once, got it $farewells times:"
        cat "$log"
        exit 1
    fi
    echo "closed: exit code 0 after the farewell message"
' realwindow "$client" "$picture" "$log" "$tools"
rc=$?

if [ "$rc" -ne 0 ]; then
    echo "FAIL: real-window check (exit $rc)"
    exit 1
fi
echo "real window grabbed into $picture"
