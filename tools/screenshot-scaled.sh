#!/bin/bash
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the pictures of the console on a screen scaled by 2
# (QT_SCALE_FACTOR=2) on a virtual X display: docs/screenshot-2x-menu.png,
# the window with its "Datei" menu open, and docs/screenshot-2x-about.png,
# the about box. They show whether the icons and the logo are drawn from
# their @2x files (sharp) or blown up from the small ones (blurred).
# Uses the window functions of tools/xwindow.sh, and the bundled server so
# that the window shows a connection; as root where `unshare` works, in a
# network namespace of its own.
#
#   tools/screenshot-scaled.sh [OUTPUT-DIRECTORY]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
script="$root/tools/$(basename "$0")"
xwindow_tools="$root/tools"
. "$xwindow_tools/xwindow.sh"
in_private_network "$script" "$@"

build=${BUILD:-$root/build}
outdir=$(cd "${1:-$root/docs}" && pwd)
missing=$(xwindow_missing)
if [ -n "$missing" ]; then
    echo "screenshot-scaled: $missing not found (make deps installs it)" >&2
    exit 1
fi
[ "${POLYBAND_SCREENSHOT_SESSION:-}" = 1 ] ||
    cmake --build "$build" -j2 --target polyband-client polyband-server

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work

if [ "${POLYBAND_SCREENSHOT_SESSION:-}" != 1 ]; then
"$build/polyband-server" --command-port 1248 --data-port 4001 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do
    grep -q 'listening on' "$work/server.log" && break
    sleep 0.1
done
fi

session() {
    local rc=0 window about
    QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 "$build/polyband-client" 2>"$work/client.log" &
    local client_pid=$!
    window=$(find_window 30 "^Polyband Client v")
    [ -n "$window" ] || { echo "screenshot-scaled: no window" >&2; kill $client_pid; return 1; }
    grab_window "$window" "$work/plain.png" 1600 960 16 30 >/dev/null || rc=1

    timeout 10 xdotool windowfocus --sync "$window"
    xdotool key alt+d
    # The menu is a window of its own over the main window's area; the grab
    # settles once it is drawn.
    timeout 10 xdotool search --sync --onlyvisible --class '^polyband-client$' >/dev/null
    sleep 0.5
    grab_window "$window" "$outdir/screenshot-2x-menu.png" 1600 960 16 30 || rc=1
    xdotool key Escape

    xdotool key alt+h Return
    about=$(find_window 30 '^Polyband Client v0\.3$')
    if [ -n "$about" ]; then
        grab_window "$about" "$outdir/screenshot-2x-about.png" 700 300 16 30 || rc=1
        xdotool key Escape
    else
        echo "screenshot-scaled: the about box did not open" >&2
        rc=1
    fi
    close_windows polyband-client || true
    for _ in $(seq 50); do
        kill -0 "$client_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$client_pid" 2>/dev/null || true
    wait "$client_pid" 2>/dev/null || true
    return $rc
}
if [ "${POLYBAND_SCREENSHOT_SESSION:-}" = 1 ]; then
    session
    exit
fi
export POLYBAND_SCREENSHOT_SESSION=1 BUILD="$build"
rc=0
xvfb-run -a -s "-screen 0 2400x1600x24 -br" "$script" "$outdir" || rc=$?
kill "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true
exit $rc
