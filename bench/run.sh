#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every benchmark; each prints its figures as "name: value unit" and
# appends them, with the machine and the date, to bench/results.md.
# Usage: bench/run.sh [build-dir] [benchmark...]
# The soak runs only when named: bench/run.sh build soak (SOAK_ARGS="300 60").
# LINES=n gives the pane and ingest benchmarks their line count, and the
# server's memory (servermemory, named only) its log lengths. Ingest also
# runs in a window with the accessibility bridge off and on, a listener on
# the bus (tests/a11ybus.sh, bench/bridge.sh).
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
which=${*:-"ingest startup pacing steady pane fairness"}

runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
export QT_LOGGING_RULES="qt.qpa.*=false"

for bench in $which; do
    echo "== $bench"
    case $bench in
    startup)
        # Start-up is about a real window on a real display: use the one we
        # have, or a virtual X server.
        if [ -n "${DISPLAY:-}" ]; then
            QT_QPA_PLATFORM=xcb "$build/bench/bench_startup"
        elif command -v xvfb-run >/dev/null 2>&1; then
            xvfb-run -a env QT_QPA_PLATFORM=xcb "$build/bench/bench_startup"
        else
            echo "bench: no display and no xvfb-run; measuring start-up offscreen" >&2
            QT_QPA_PLATFORM=offscreen "$build/bench/bench_startup"
        fi
        ;;
    pane)
        # shellcheck disable=SC2086 # a number or nothing
        QT_QPA_PLATFORM=offscreen "$build/bench/bench_$bench" ${LINES:-}
        ;;
    servermemory)
        # shellcheck disable=SC2086 # numbers or nothing
        sh bench/server-memory.sh "$build" ${LINES:-}
        ;;
    ingest)
        # shellcheck disable=SC2086 # a number or nothing
        QT_QPA_PLATFORM=offscreen "$build/bench/bench_ingest" ${LINES:-}
        # Then in a window with the accessibility bridge off and on, and a
        # listener on the bus (skipped where the bus or the listener is
        # not installed).
        rc=0
        # shellcheck disable=SC2086 # a number or nothing
        sh tests/a11ybus.sh sh bench/bridge.sh "$build/bench/bench_ingest" --bridge ${LINES:-} || rc=$?
        case $rc in
        0) ;;
        77) echo "bench: ingest with the accessibility bridge skipped" >&2 ;;
        *) exit "$rc" ;;
        esac
        ;;
    soak)
        # shellcheck disable=SC2086 # two numbers, split on purpose
        QT_QPA_PLATFORM=offscreen "$build/bench/bench_soak" ${SOAK_ARGS:-}
        ;;
    *)
        QT_QPA_PLATFORM=offscreen "$build/bench/bench_$bench"
        ;;
    esac
done
