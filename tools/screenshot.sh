#!/bin/bash
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes docs/screenshot.png: the real window of polyband-client in a live
# session with the bundled server, on a virtual X display (Xvfb).
# Rerunnable; builds what is missing first. The window is found, typed into,
# grabbed and closed with the functions of tools/xwindow.sh (xdotool,
# ImageMagick, python3-xlib).
#
#   tools/screenshot.sh [OUTPUT.png]
#
# The session, as docs/server.md walks a new user through it:
#  1. polyband-server on 127.0.0.1, command port 1248 and data port 4001
#     (when something already listens on 1248, that server is used instead);
#  2. the console, which connects to 127.0.0.1:1248 by itself;
#  3. "REG PS" and "REG RT" typed into its command line, each with Enter,
#     as key presses on the virtual display, with the window focused (xdotool);
#  4. the server playing samples/demo.rds to its own data port
#     (polyband-server --play), so that the programme service name and the
#     radiotexts come back to the console as EVT lines;
#  5. once "EVT PS POLYBAND" and the first radiotext have arrived (a client
#     of the script's own, registered for the same events, sees them at the
#     same moment), the picture is taken and everything is closed. (The
#     second radiotext of the sample follows only after half a minute.)
#
# Run as root where `unshare` works, the whole session runs in a network
# namespace of its own, with a private loopback: the ports 1248 and 4001 of
# the machine are neither used nor disturbed. Set BUILD to use another build
# directory.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
script="$root/tools/$(basename "$0")"

xwindow_tools="$root/tools"
# shellcheck source=xwindow.sh
. "$xwindow_tools/xwindow.sh"
in_private_network "$script" "$@"

build=${BUILD:-$root/build}
output=${1:-$root/docs/screenshot.png}
case $output in /*) ;; *) output="$PWD/$output" ;; esac
port=1248
data_port=4001

for tool in xvfb-run xauth Xvfb; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "screenshot: '$tool' not found; install the Debian packages xvfb and xauth (make deps)" >&2
        exit 1
    fi
done
missing=$(xwindow_missing)
if [ -n "$missing" ]; then
    echo "screenshot: $missing not found (make deps installs it)" >&2
    exit 1
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build"
fi
cmake --build "$build" -j2 --target polyband-client polyband-server

if [ -n "${POLYBAND_SCREENSHOT_NETNS:-}" ]; then
    echo "screenshot: in a private network namespace"
fi

listening() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Qt wants a private runtime directory; the logs go there too.
work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work

server="$build/polyband-server"
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

if listening "$port"; then
    echo "screenshot: a server already listens on $port; the console uses it" >&2
    echo "screenshot: (the events show only if it is a polyband-server with data port $data_port)" >&2
else
    "$server" --command-port "$port" --data-port "$data_port" --stats "$work/stats.json" \
        2>"$work/server.log" &
    server_pid=$!
    for _ in $(seq 100); do
        grep -q "listening on" "$work/server.log" && break
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.05
    done
    if ! grep -q "listening on" "$work/server.log"; then
        echo "screenshot: polyband-server did not start:" >&2
        cat "$work/server.log" >&2
        exit 1
    fi
    echo "screenshot: started polyband-server on 127.0.0.1, ports $port and $data_port"
fi

# Everything on the virtual display. Runs in a bash of its own under xvfb-run
# (a plain sh script, which does not pass exported functions on).
session() {
    set -u
    # shellcheck source=xwindow.sh
    . "$xwindow_tools/xwindow.sh"
    "$client" 2>"$work/client.log" &
    local client_pid=$!
    local rc=0

    # The command line takes input once the console is connected.
    if [ -f "$work/server.log" ]; then
        for _ in $(seq 200); do
            grep -q "command client [0-9]* connected" "$work/server.log" && break
            sleep 0.05
        done
    else
        sleep 2
    fi
    local window
    window=$(find_window 30 "^Polyband Client v")
    if [ -z "$window" ]; then
        echo "screenshot: the console's window did not appear" >&2
        rc=1
    fi
    type_lines "$window" "REG PS" "REG RT" || rc=1

    # A listener of our own, registered for the same events: it hears them
    # when the console does.
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf 'REG PS\r\nREG RT\r\n' >&3
    # Give the console's registrations, on their way at the same time, a
    # head start over the first groups.
    sleep 1
    "$server" --play "$root/samples/demo.rds" --listen 127.0.0.1 --data-port "$data_port" \
        --duration 60 >/dev/null 2>"$work/player.log" &
    local player_pid=$!

    local line ps=0 rt=0
    while [ "$ps" -eq 0 ] || [ "$rt" -eq 0 ]; do
        if ! IFS= read -r -t 30 line <&3; then
            echo "screenshot: the events did not arrive (name: $ps, radiotext: $rt)" >&2
            rc=1
            break
        fi
        line=${line%$'\r'}
        case $line in
        "EVT PS POLYBAND") ps=1 ;;
        "EVT RT "*) rt=$((rt + 1)) ;;
        esac
    done
    [ "$rc" -eq 0 ] && echo "screenshot: the events have arrived"

    grab_window "$window" "$output" 800 480 16 30 || rc=1

    kill "$player_pid" 2>/dev/null
    wait "$player_pid" 2>/dev/null
    exec 3>&-
    close_windows polyband-client
    for _ in $(seq 50); do
        kill -0 "$client_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$client_pid" 2>/dev/null
    wait "$client_pid" 2>/dev/null
    return $rc
}

mkdir -p "$(dirname "$output")"
export client="$build/polyband-client"
export server root work output port data_port xwindow_tools
status=0
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24 -br" bash -c "$(declare -f session); session" || status=1

if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid"
    wait "$server_pid" || true
    server_pid=""
    # The console was the server's first client: its two typed commands,
    # and nothing else, reached the server.
    typed=$(awk '/"id":/ { id = $2 + 0 } /"linesIn":/ && id == 1 { print $2 + 0 }' "$work/stats.json")
    if [ "$typed" != 2 ]; then
        echo "screenshot: the server got ${typed:-no} lines from the console instead of 2" >&2
        status=1
    fi
fi

if [ "$status" -ne 0 ]; then
    echo "screenshot: something went wrong; look at $output before using it" >&2
    exit 1
fi
echo "screenshot: wrote $output"
