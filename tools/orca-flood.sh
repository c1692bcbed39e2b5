#!/bin/bash
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# What the screen reader Orca says while the console takes a flood, heard as
# a user would hear it: the real program on a virtual X display (Xvfb) with
# the accessibility bus, Orca with speech-dispatcher speaking German, the
# bundled server, keys pressed on the display's keyboard (xdotool). Orca's
# debug file is the record of what it says: its SPEECH OUTPUT lines, printed
# with their times beside the script's own steps.
#
#   tools/orca-flood.sh [OUTPUT-DIR]      (default: a new directory in /tmp)
#
# The session:
#  1. polyband-server sending 1000 groups a second; the console, which
#     connects to its command port by itself; Orca;
#  2. "REG PI" typed into the command line, with Return;
#  3. a log of 10,000 groups, each with a PI of its own, played to the data
#     port a line a millisecond (polyband-server --play): 10,000 "EVT PI"
#     lines in about 11 s, as a client of the script's own registered for
#     PI sees them;
#  4. "STATUS" typed 5 s into the flood;
#  5. "UNR PI" typed 1 s after the flood's last line;
#  6. "REG PS" and "REG RT"; Shift+Tab twice to the registered list, Down,
#     Delete (which unregisters the entry);
#  7. the about box (Alt+H, Return), which opens on its text; Tab to its
#     link, Tab to the Ok button, Escape; Ctrl+Q.
# OUTPUT-DIR keeps orca.log (the debug file), steps (the script's steps),
# heard.txt (both in order, with seconds from the first step) and the logs of
# the programs; heard.txt is also printed.
#
# Needs orca, speech-dispatcher and speech-dispatcher-espeak-ng (sh
# tools/install-deps.sh orca speech-dispatcher speech-dispatcher-espeak-ng),
# besides what the tests use (xvfb, xdotool, dbus-daemon, at-spi2-core).
# Speech goes to ALSA's null device. Run as root where `unshare` works, the
# session runs in a network namespace of its own. BUILD names the build
# directory (default build/; built first where it has no programs yet).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
script="$root/tools/$(basename "$0")"
build=${BUILD:-$root/build}
case $build in /*) ;; *) build="$PWD/$build" ;; esac

stamp() {
    date +%H:%M:%S.%6N
}

step() {
    printf '%s\tSTEP\t%s\n' "$(stamp)" "$*" >>"$out/steps"
    echo "orca-flood: $*"
}

# ---- Inside the session: dbus-run-session and xvfb-run around it.
if [ "${1:-}" = "--session" ]; then
    out=$2
    server="$build/polyband-server"
    client="$build/polyband-client"
    # shellcheck source=xwindow.sh
    xwindow_tools="$root/tools"
    . "$xwindow_tools/xwindow.sh"

    launcher=""
    for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
        [ -x "$candidate" ] && launcher=$candidate && break
    done
    pids=()
    # shellcheck disable=SC2317 # run by the trap
    cleanup() {
        for pid in "${pids[@]}"; do
            kill "$pid" 2>/dev/null || true
        done
        # Orca may take its time over a TERM.
        for _ in $(seq 30); do
            alive=0
            for pid in "${pids[@]}"; do
                kill -0 "$pid" 2>/dev/null && alive=1
            done
            [ "$alive" -eq 0 ] && break
            sleep 0.1
        done
        for pid in "${pids[@]}"; do
            kill -KILL "$pid" 2>/dev/null || true
        done
        wait 2>/dev/null || true
    }
    trap cleanup EXIT
    "$launcher" --launch-immediately >"$out/bus.log" 2>&1 &
    pids+=($!)

    "$server" --group-rate 1000 --quiet >"$out/server.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        (exec 3<>/dev/tcp/127.0.0.1/1248) 2>/dev/null && break
        sleep 0.05
    done

    orca --replace -u "$out/orca-prefs" --debug-file="$out/orca.log" >"$out/orca.out" 2>&1 &
    pids+=($!)
    # Orca 43 and Orca 48 say so in their own words.
    for _ in $(seq 300); do
        grep -qE "Startup complete|Starting Atspi main event loop" "$out/orca.log" 2>/dev/null &&
            break
        sleep 0.1
    done
    step "Orca started"

    QT_QPA_PLATFORM=xcb "$client" >"$out/client.log" 2>&1 &
    pids+=($!)
    window=$(find_window 30 "^Polyband Client v.* - 127")
    [ -n "$window" ] || { echo "orca-flood: the console's window did not appear" >&2; exit 1; }
    timeout 10 xdotool windowfocus --sync "$window"
    sleep 3

    # A client of the script's own, registered for PI: it hears each
    # EVT PI line when the console does.
    exec 3<>/dev/tcp/127.0.0.1/1248
    printf 'REG PI\r\n' >&3
    (
        while IFS= read -r line <&3; do
            case ${line%$'\r'} in
            "EVT PI 1000") step "the flood's first line (EVT PI 1000)" ;;
            "EVT PI 370F")
                step "the flood's last line (EVT PI 370F)"
                exit 0
                ;;
            esac
        done
    ) &
    watcher=$!

    keys() {
        xdotool type --delay 40 "$1"
        xdotool key Return
    }
    step "typing REG PI"
    keys "REG PI"
    sleep 3

    awk 'BEGIN { for (i = 0; i < 10000; i++) printf "%04X 0408 E0CD 504F\n", 4096 + i }' \
        >"$out/flood.rds"
    step "the flood starts: 10,000 groups played to the data port"
    "$server" --play "$out/flood.rds" --listen 127.0.0.1 --data-port 4001 --interval 1 \
        --loops 1 >"$out/player.log" 2>&1 &
    pids+=($!)
    sleep 5
    step "typing STATUS"
    keys "STATUS"
    wait "$watcher" || true
    sleep 1
    step "typing UNR PI"
    keys "UNR PI"
    sleep 15

    step "typing REG PS and REG RT"
    keys "REG PS"
    sleep 2
    keys "REG RT"
    sleep 3
    step "Shift+Tab twice: to the registered list"
    xdotool key shift+Tab
    sleep 1.5
    xdotool key shift+Tab
    sleep 3
    step "Down in the registered list"
    xdotool key Down
    sleep 3
    step "Delete: unregisters the entry"
    xdotool key Delete
    sleep 3

    step "Alt+H, Return: the about box"
    xdotool key alt+h
    sleep 1.5
    xdotool key Return
    sleep 3
    step "Tab: from the about box's text to its link"
    xdotool key Tab
    sleep 3
    step "Tab: to the Ok button"
    xdotool key Tab
    sleep 3
    step "Escape, Ctrl+Q"
    xdotool key Escape
    sleep 2
    xdotool key ctrl+q
    sleep 2
    exit 0
fi

# ---- Outside: the tools, a German locale, the programs, a network of its own.
xwindow_tools="$root/tools"
# shellcheck source=xwindow.sh
. "$xwindow_tools/xwindow.sh"
in_private_network "$script" "$@"

for tool in orca speech-dispatcher xvfb-run Xvfb xauth xdotool dbus-run-session localedef; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "orca-flood: '$tool' not found (sh tools/install-deps.sh orca speech-dispatcher speech-dispatcher-espeak-ng)" >&2
        exit 1
    fi
done
if [ ! -x "$build/polyband-client" ] || [ ! -x "$build/polyband-server" ]; then
    [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build"
    cmake --build "$build" -j "${JOBS:-4}" --target polyband-client polyband-server
fi

out=${1:-$(mktemp -d /tmp/orca-flood.XXXXXX)}
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out/steps" "$out/orca.log"

# Orca speaks German, as the window does; a German locale of the session's
# own where the machine has none.
export LANG=de_DE.UTF-8 LANGUAGE=de
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    mkdir -p "$out/locale"
    localedef -i de_DE -f UTF-8 "$out/locale/de_DE.UTF-8"
    export LOCPATH="$out/locale"
fi
# A home of the session's own: Orca's settings, and speech-dispatcher's,
# which speaks to ALSA's null device (there is no sound card here).
export HOME="$out/home" XDG_RUNTIME_DIR="$out/run" XDG_CONFIG_HOME="$out/home/.config"
mkdir -p "$HOME/.config/speech-dispatcher" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
sed -e 's|^# *AudioOutputMethod .*|AudioOutputMethod "alsa"|' \
    -e 's|^# *AudioALSADevice .*|AudioALSADevice "null"|' \
    /etc/speech-dispatcher/speechd.conf >"$HOME/.config/speech-dispatcher/speechd.conf"

export BUILD="$build"
status=0
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$script" --session "$out" \
    >"$out/session.log" 2>&1 || status=$?

# What Orca said and what the script did, in order, with seconds from the
# first step. An utterance may span lines of the debug file.
{
    cat "$out/steps"
    LC_ALL=C awk '
        function flush() { if (said != "") printf "%s\tORCA\t%s\n", at, said; said = "" }
        /^[0-9:.]+ - SPEECH OUTPUT: \x27/ {
            flush()
            at = $1
            said = substr($0, index($0, "SPEECH OUTPUT: \x27") + 16)
            open = 1
        }
        !/SPEECH OUTPUT/ && open { line = $0; sub(/^ +/, "", line); said = said " / " line }
        open && /\x27 *\{/ {
            sub(/\x27 *\{.*$/, "", said)
            open = 0
            flush()
        }' "$out/orca.log"
} | LC_ALL=C sort | LC_ALL=C awk -F'\t' '
    function seconds(t,  p) { split(t, p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }
    $2 == "STEP" && first == "" { first = seconds($1) }
    { lines[NR] = $0 }
    END {
        for (i = 1; i <= NR; i++) {
            split(lines[i], f, "\t")
            printf "%8.3f  %-5s %s\n", seconds(f[1]) - first, f[2], f[3]
        }
    }' >"$out/heard.txt"
cat "$out/heard.txt"
echo "orca-flood: the record is in $out (exit status of the session: $status)"
exit $status
