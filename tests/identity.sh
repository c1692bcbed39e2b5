#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# The window's identity as the desktop shell reads it, against the desktop
# entry the package ships: on X11 the class of WM_CLASS must be the entry's
# StartupWMClass; on Wayland the app_id the compositor receives must be the
# entry's name without ".desktop". Without either, the shell cannot tell
# which entry a window belongs to (a generic icon, a second dock entry).
#
#   identity.sh x11|wayland CLIENT DESKTOP-ENTRY
#
# Exits 77 (reported as skipped) where the display server or a tool is not
# installed: Xvfb, xdotool and python3-xlib for X11; weston and Qt's
# Wayland platform (qt6-wayland) for Wayland.
set -u

mode=$1
client=$2
entry=$3

app_id=$(basename "$entry" .desktop)
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
if [ -z "$wm_class" ]; then
    echo "FAIL: $entry has no StartupWMClass"
    exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

case $mode in
x11)
    for tool in xvfb-run xauth Xvfb xdotool; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "SKIP: '$tool' not found (tools/install-deps.sh installs it)"
            exit 77
        fi
    done
    if ! /usr/bin/python3 -c "import Xlib" 2>/dev/null; then
        echo "SKIP: python3 Xlib not found (python3-xlib)"
        exit 77
    fi
    # The class is read from the window the program maps, not from the
    # program's name: Qt may derive it from other things.
    # shellcheck disable=SC2016 # expanded by the inner shell
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
        client=$1 scratch=$2
        "$client" >"$scratch/client.log" 2>&1 &
        pid=$!
        window=$(timeout 60 xdotool search --sync --onlyvisible --name "^Polyband Client v" 2>/dev/null | head -n 1)
        if [ -z "$window" ]; then
            kill "$pid" 2>/dev/null
            echo "FAIL: the window did not appear" >&2
            cat "$scratch/client.log" >&2
            exit 1
        fi
        /usr/bin/python3 -c "
import sys
from Xlib import display
d = display.Display()
w = d.create_resource_object(\"window\", int(sys.argv[1], 0))
print(\"\\n\".join(w.get_wm_class() or ()))
" "$window" >"$scratch/wmclass"
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        exit 0
    ' identity "$client" "$scratch" || exit 1
    instance=$(sed -n 1p "$scratch/wmclass")
    class=$(sed -n 2p "$scratch/wmclass")
    echo "WM_CLASS: \"$instance\", \"$class\"; StartupWMClass=$wm_class"
    if [ "$class" != "$wm_class" ]; then
        echo "FAIL: the window's X11 class is '$class', the desktop entry says '$wm_class'"
        exit 1
    fi
    ;;
wayland)
    if ! command -v weston >/dev/null 2>&1; then
        echo "SKIP: weston not found (tools/install-deps.sh installs it)"
        exit 77
    fi
    if ! find /usr/lib -path '*/qt6/plugins/platforms/libqwayland-generic.so' 2>/dev/null | grep -q .; then
        echo "SKIP: Qt's Wayland platform not found (qt6-wayland)"
        exit 77
    fi
    if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
        export XDG_RUNTIME_DIR="$scratch/runtime"
        mkdir -m 0700 "$XDG_RUNTIME_DIR"
    fi
    socket=polyband-identity-$$
    # The compositor's protocol log holds every request it receives, the
    # xdg_toplevel's set_app_id among them. Weston 12 and later also take
    # the backend's short name; 10 knows only the file name.
    started=0
    for backend in headless-backend.so headless; do
        weston --backend=$backend --socket=$socket --idle-time=0 --debug \
            --logger-scopes=proto --log="$scratch/weston.log" >"$scratch/weston.out" 2>&1 &
        weston=$!
        tries=0
        while [ ! -S "$XDG_RUNTIME_DIR/$socket" ] && kill -0 $weston 2>/dev/null && [ $tries -lt 600 ]; do
            sleep 0.1
            tries=$((tries + 1))
        done
        if [ -S "$XDG_RUNTIME_DIR/$socket" ]; then
            started=1
            break
        fi
        kill $weston 2>/dev/null
        wait $weston 2>/dev/null
    done
    if [ $started -eq 0 ]; then
        cat "$scratch/weston.out"
        echo "SKIP: weston's headless backend does not start here"
        exit 77
    fi
    QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=$socket "$client" >"$scratch/client.log" 2>&1 &
    pid=$!
    tries=0
    until grep -q 'set_app_id(' "$scratch/weston.log" 2>/dev/null || ! kill -0 $pid 2>/dev/null || [ $tries -ge 600 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    kill $pid 2>/dev/null
    wait $pid 2>/dev/null
    kill "$weston" 2>/dev/null
    wait "$weston" 2>/dev/null
    got=$(sed -n 's/.*xdg_toplevel@[0-9]*\.set_app_id("\([^"]*\)").*/\1/p' "$scratch/weston.log" | head -n 1)
    echo "app_id: \"$got\"; desktop entry $app_id.desktop"
    if [ -z "$got" ]; then
        cat "$scratch/client.log"
        echo "FAIL: the compositor received no app_id"
        exit 1
    fi
    if [ "$got" != "$app_id" ]; then
        echo "FAIL: the window's app_id is '$got', the desktop entry is '$app_id.desktop'"
        exit 1
    fi
    ;;
*)
    echo "usage: identity.sh x11|wayland CLIENT DESKTOP-ENTRY" >&2
    exit 2
    ;;
esac
echo "identity on $mode: matches the desktop entry"
