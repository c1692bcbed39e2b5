#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# The bundled server's peak resident memory with long logs: --play of a log
# of N group lines, --modulate of the same log, and --modulate of a log that
# begins with N title lines. The logs come from the server's own encoder
# (--encode --groups N), the titles are numbered lines of text.
#
# Each figure is the peak resident set of the one process, as /usr/bin/time
# reports it. Playback runs PLAY_SECONDS (3) against a server of its own;
# modulation of N groups is hours of signal, so it runs MODULATE_SECONDS (20)
# and is then stopped with SIGINT (the log is read whole before the first
# sample, so the peak is reached by then); the title logs carry the sample
# log's 720 groups and are modulated to the end. The samples go to
# /dev/null. MEMORY_CAP_KB, when set, caps each run's address space
# (ulimit -v): a run that fails under it says so instead of a figure.
#
# Usage: bench/server-memory.sh [build-dir] [lines...]
#        (default 100000 1000000 3000000)
# Prints "name: value unit" lines and appends them to bench/results.md
# (RESULTS=0: not; NOTE="..." adds a line saying what was measured).
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
counts=${*:-"100000 1000000 3000000"}
server=$(cd "$build" && pwd)/polyband-server
play_seconds=${PLAY_SECONDS:-3}
modulate_seconds=${MODULATE_SECONDS:-20}
cd "$(dirname "$0")/.."
[ -x "$server" ] || { echo "server-memory: no $server (make build)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "server-memory: needs /usr/bin/time (Debian package time)" >&2; exit 1; }

tmp=$(mktemp -d)
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
figures="$tmp/figures"
: > "$figures"

report() {
    echo "$1: $2 $3"
    echo "$1: $2 $3" >> "$figures"
}

# Runs a command under /usr/bin/time (and the cap); reports its peak resident
# memory in MB, or how it failed. Its standard output goes to $out (the
# multiplex: /dev/null), its standard error to $tmp/err. A run stopped by
# the SIGINT `timeout` sends counts as measured (its status is 124).
measure() {
    name=$1
    shift
    set +e
    (
        # shellcheck disable=SC3045 # dash and bash both have ulimit -v
        [ -n "${MEMORY_CAP_KB:-}" ] && ulimit -v "$MEMORY_CAP_KB"
        exec /usr/bin/time -f '%M %x' -o "$tmp/time" "$@" > "$out" 2> "$tmp/err"
    )
    set -e
    status=$(tail -n 1 "$tmp/time" | cut -d' ' -f2)
    kb=$(tail -n 1 "$tmp/time" | cut -d' ' -f1)
    # 124: `timeout` stopped it. Killed by a signal, time says 0.
    grep -q 'terminated by signal' "$tmp/time" && status=signal
    if [ "$status" = 0 ] || [ "$status" = 124 ]; then
        report "$name" "$(awk -v kb="$kb" 'BEGIN { printf "%.1f", kb / 1024 }')" MB
    else
        why=$({
            grep -m1 'terminated by signal' "$tmp/time"
            grep -m1 -E 'what\(\)|polyband-server:' "$tmp/err"
        } | tr -s ' \n' '  ')
        report "$name" failed "(${why}status $status, peak $((kb / 1024)) MB)"
    fi
}

"$server" --quiet --command-port 0 --data-port 0 2> "$tmp/server.log" &
server_pid=$!
data=""
for _ in $(seq 50); do
    data=$(sed -n 's/.*data port \([0-9]*\).*/\1/p' "$tmp/server.log")
    [ -n "$data" ] && break
    sleep 0.1
done
[ -n "$data" ] || { cat "$tmp/server.log" >&2; exit 1; }

for n in $counts; do
    log="$tmp/groups.rds"
    "$server" --encode --pi D3C2 --ps POLYBAND --rt "Memory of a long log" --groups "$n" > "$log"
    echo "-- $n lines: $(wc -c < "$log") bytes"
    out="$tmp/out"
    measure "server_play_${n}_peak_rss" \
        "$server" --play "$log" --data-port "$data" --duration "$play_seconds"
    sent=$(sed -n 's/.*"linesSent":\([0-9]*\).*/\1/p' "$tmp/out")
    report "server_play_${n}_lines_sent" "${sent:-none}" lines
    out=/dev/null
    measure "server_modulate_${n}_peak_rss" \
        timeout -s INT "$modulate_seconds" "$server" --modulate "$log" --mpx -
    titles="$tmp/titles.rds"
    awk -v n="$n" 'BEGIN { for (i = 1; i <= n; ++i) printf "Title line %d of a long log\n", i }' \
        > "$titles"
    cat samples/demo.rds >> "$titles"
    measure "server_modulate_${n}_titles_peak_rss" \
        "$server" --modulate "$titles" --mpx -
    rm -f "$log" "$titles"
done

if [ "${RESULTS:-1}" != 0 ]; then
    {
        echo
        echo "## The server's memory with long logs (server-memory.sh: ${counts})"
        echo
        echo "- date: $(date -u +%Y-%m-%dT%H:%M:%SZ)"
        echo "- machine: $(uname -n), $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n 1), $(nproc) cores"
        echo "- server: $("$server" --version)"
        [ -n "${NOTE:-}" ] && echo "- note: $NOTE"
        [ -n "${MEMORY_CAP_KB:-}" ] && echo "- address space capped at ${MEMORY_CAP_KB} KiB"
        echo
        echo '```'
        cat "$figures"
        echo '```'
    } >> bench/results.md
fi
