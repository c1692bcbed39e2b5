#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# What `make run` does: the console against the bundled server.
#
# Starts polyband-server on 127.0.0.1, command port 1248 and data port 4001,
# unless something already listens on 1248 (then the console uses that
# server), starts the console, and stops the server it started once the
# console has closed. Extra server options: POLYBAND_SERVER_ARGS.
#
# Usage: tools/run.sh [build-dir]
set -u
cd "$(dirname "$0")/.." || exit 1
build=${1:-build}
client="$build/polyband-client"
server="$build/polyband-server"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    cat >&2 <<'EOT'
make run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set).
The console is a desktop window. On a machine without a desktop, run it
under a virtual X server, for example:

    xvfb-run -a make run

(xvfb-run comes with the Debian package xvfb, which `make deps` installs.)
To run only the server in this terminal: make server
EOT
    exit 2
fi

for program in "$client" "$server"; do
    if [ ! -x "$program" ]; then
        echo "make run: $program is missing; build first (make build)" >&2
        exit 1
    fi
done

log="$build/polyband-server.log"
server_pid=""

stop_server() {
    if [ -n "$server_pid" ]; then
        kill -TERM "$server_pid" 2>/dev/null
        wait "$server_pid" 2>/dev/null
        echo "make run: stopped the server (log: $log)"
        server_pid=""
    fi
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# shellcheck disable=SC2086
"$server" --command-port 1248 --data-port 4001 ${POLYBAND_SERVER_ARGS:-} 2> "$log" &
pid=$!
# Up to a minute for it to listen: at once on a quiet machine, seconds
# on a busy or an emulated one.
state=starting
i=0
while [ $i -lt 1200 ]; do
    if grep -q "listening on" "$log" 2>/dev/null; then
        state=up
        break
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid"
        state=exit$?
        break
    fi
    sleep 0.05
    i=$((i + 1))
done

case $state in
up)
    server_pid=$pid
    echo "make run: polyband-server listens on 127.0.0.1, command port 1248, data port 4001"
    echo "make run: server log in $log"
    ;;
exit3)
    if grep -q "command port 1248" "$log"; then
        echo "make run: a server already listens on port 1248; the console uses it"
    else
        echo "make run: the server could not start: $(cat "$log")" >&2
        echo "make run: starting the console anyway" >&2
    fi
    ;;
*)
    echo "make run: the server did not start ($state):" >&2
    cat "$log" >&2
    kill "$pid" 2>/dev/null
    exit 1
    ;;
esac

"$client"
status=$?
stop_server
exit $status
