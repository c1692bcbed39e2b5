#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# The console's real window under Wine, with Qt's windows platform, on
# Wine's desktop on a virtual X display: it starts and shows its window,
# whose icons are the gear of its icon resource, drawn at the left of the
# title bar; asked to close as the frame's close button does, it ends with
# exit code 0 after its farewell debug message.
#
#   realwindow.sh SOURCE PREFIX CLIENT.exe WINCHECK.exe OUTPUT.png
#
# PREFIX is a Wine prefix of the test's own (made when missing). Exits 77
# (skipped) without an X display.
set -u

source=$1
prefix=$2
client=$3
wincheck=$4
picture=$5

if [ -z "${DISPLAY:-}" ]; then
    echo "SKIP: no X display (make test-windows runs the tests on a virtual one)"
    exit 77
fi
sh "$source/tools/wine-prefix.sh" start "$prefix" || exit 1
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEQT_FORCE_STDERR_LOGGING=1
# Every window of the prefix on one virtual desktop, where Wine draws frames.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Polyband /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Polyband /d 1024x768 /f >/dev/null 2>&1

# shellcheck source=console-window.sh
. "$source/tests/windows/console-window.sh"

fail() {
    echo "FAIL: $*"
    [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
    sh "$source/tools/wine-prefix.sh" stop "$prefix"
    exit 1
}

rm -f "$picture"
log=$picture.log
wine "$client" 2>"$log" &
pid=$!
# Nothing listens on 127.0.0.1:1248 in most runs: a box says so.
found=$(await_console "$wincheck" 60 "$picture.box.txt")
[ -n "$found" ] || fail "no window"
window=${found%% *}

# The window's icons against IDI_ICON1 where they can be read (Wine does not
# give out another program's class icons); the title bar's picture always.
icon_status=0
icon_check "$wincheck" "$window" "$(winepath -w "$client")" || icon_status=$?
[ $icon_status -eq 0 ] || [ $icon_status -eq 77 ] || fail "the window shows another icon"
title_bar_shows_gear() { # <left> <top>
    import -window root "$picture" 2>/dev/null || return 1
    python3 "$source/tests/windows/titlebar-icon.py" "$picture" \
        "$source/resources/appicon/gear-16.png" "$1" "$2"
}
# shellcheck disable=SC2086 # "HWND LEFT TOP RIGHT BOTTOM", one word each
set -- $found
retry 60 title_bar_shows_gear "$2" "$3" || fail "no gear in the title bar ($picture)"
kill -0 "$pid" 2>/dev/null || fail "the program is no longer running"

wine "$wincheck" close "$window"
wine "$wincheck" gone "$window" 60 || fail "the window did not close"
wait "$pid"
rc=$?
[ "$rc" -eq 0 ] || fail "the program ended with exit code $rc: $(cat "$log")"
farewells=$(tr -d '\r' <"$log" | grep -c '~tcp remote fm client$')
[ "$farewells" -eq 1 ] || fail "expected the farewell debug message once, got it $farewells times: $(cat "$log")"
echo "closed: exit code 0 after the farewell message"
sh "$source/tools/wine-prefix.sh" stop "$prefix"
