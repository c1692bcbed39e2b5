#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzzers with clang in their own build directory and runs each
# for a given time on its committed seed corpus plus a working corpus in the
# build directory, where new inputs go: fuzz_receive (the console's receive
# path) and fuzz_mpx (the server's WAV reader and demodulator). A crash
# leaves its input in BUILD/fuzz-artifacts/ and fails.
#
#   run.sh BUILD SECONDS [--if-available]
#
# With --if-available, a machine without clang++ or without its fuzzing
# runtime skips the run with a message instead of failing.
set -eu

build=$1
seconds=$2
optional=${3:-}
src=$(cd "$(dirname "$0")/../.." && pwd)

unavailable() {
    if [ "$optional" = "--if-available" ]; then
        echo "SKIP: fuzz run: $1"
        exit 0
    fi
    echo "fuzz: $1" >&2
    exit 1
}

command -v clang++ >/dev/null 2>&1 || unavailable "clang++ not found (Debian packages clang and libclang-rt-dev)"
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' >"$probe/p.cpp"
clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1 \
    || unavailable "clang++ cannot build a libFuzzer target (Debian package libclang-rt-dev)"

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$src" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DPOLYBAND_FUZZ=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target fuzz_receive fuzz_mpx -j "${JOBS:-2}"

mkdir -p "$build/fuzz-artifacts"
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    # Qt warns about a missing runtime directory.
    XDG_RUNTIME_DIR="$build/xdg-runtime"
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    export XDG_RUNTIME_DIR
fi

# fuzz NAME MAX-LEN WORKING-CORPUS SEED-CORPUS
fuzz() {
    mkdir -p "$build/$3"
    echo "fuzz: running $1 for $seconds s"
    set -- "$build/tests/fuzz/$1" \
        -max_total_time="$seconds" -max_len="$2" -timeout=20 -print_final_stats=1 \
        -artifact_prefix="$build/fuzz-artifacts/" \
        "$build/$3" "$src/tests/fuzz/$4"
    if [ "$optional" != "--if-available" ]; then
        "$@"
        return
    fi
    # Inside the test run, the line for each new input is left out of what is shown.
    log="$build/fuzz-test.log"
    rc=0
    "$@" >"$log" 2>&1 || rc=$?
    grep -Ev '^#[0-9]+[[:space:]]+(NEW|REDUCE)[[:space:]]' "$log" || true
    if [ "$rc" -ne 0 ]; then
        echo "FAIL: fuzz run (exit $rc); the input is in $build/fuzz-artifacts/, the whole output in $log"
        exit 1
    fi
    echo "fuzz run passed: no crash and no mismatch in $seconds s"
}
fuzz fuzz_receive 8192 fuzz-corpus corpus
fuzz fuzz_mpx 262144 fuzz-corpus-mpx corpus-mpx
