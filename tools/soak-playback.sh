#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Plays samples/demo.rds to a bundled server for a while, the way the console
# does (one line per 60 ms while the reported level is at most 64), then
# reports the queue levels seen, the server's counters and whether every
# group arrived once, in order.
# Usage: tools/soak-playback.sh [seconds] [build-dir]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-300}
build=${2:-build}
server="$build/polyband-server"
sample=samples/demo.rds
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$server" --quiet --command-port 0 --data-port 0 \
    --stats "$tmp/stats.json" --log-received "$tmp/received.rds" 2> "$tmp/server.log" &
pid=$!
data=""
for _ in $(seq 50); do
    data=$(sed -n 's/.*data port \([0-9]*\).*/\1/p' "$tmp/server.log")
    [ -n "$data" ] && break
    sleep 0.1
done
if [ -z "$data" ]; then
    cat "$tmp/server.log" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
fi

echo "playing $sample to data port $data for $seconds s ..."
"$server" --play "$sample" --data-port "$data" --duration "$seconds" > "$tmp/play.json"
kill -TERM "$pid"
wait "$pid"

echo "player: $(cat "$tmp/play.json")"
echo "server:"
grep -E '"(received|accepted|sent|lost|rejected|underruns|lastUnderrunMs|peakQueueLevel)"' "$tmp/stats.json"
grep -E '"connectedAtMs"' "$tmp/stats.json" | head -1
# Line i of what the server took must be line (i mod N) of the sample.
awk 'NR == FNR { s[n++] = $0; next }
     { if ($0 != s[(FNR - 1) % n]) bad++ }
     END { printf "received %d groups, %d out of place: %s\n", FNR, bad,
           bad ? "FAILED" : "every group once, in order" ; exit bad != 0 }' \
    "$sample" "$tmp/received.rds"
