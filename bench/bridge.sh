#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a benchmark with a listener on the accessibility bus, as a screen
# reader listens: tests/atspi-listener.py writes what it hears into a log
# whose name the benchmark gets in POLYBAND_ATSPI_LOG. Run inside
# tests/a11ybus.sh, which makes the session, the bus and the X display.
#
#   bridge.sh BENCHMARK [ARGUMENTS...]
#
# Exits 77 (skipped) where python3-pyatspi is missing.
set -u

here=$(cd "$(dirname "$0")" && pwd)
if ! /usr/bin/python3 -c "import pyatspi" 2>/dev/null; then
    echo "SKIP: python3 pyatspi not found (python3-pyatspi)"
    exit 77
fi

scratch=$(mktemp -d)
trap 'kill $listener 2>/dev/null; rm -rf "$scratch"' EXIT
/usr/bin/python3 "$here/../tests/atspi-listener.py" "$scratch/heard" "$scratch/ready" &
listener=$!
tries=0
until [ -f "$scratch/ready" ] || [ $tries -ge 200 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
[ -f "$scratch/ready" ] || { echo "bridge: the listener did not start" >&2; exit 1; }

POLYBAND_ATSPI_LOG="$scratch/heard" "$@"
