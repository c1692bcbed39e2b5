#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# `make test` on other Debian releases than the machine's own, the way a new
# user there would run it. For each release:
#   1. a minimal Debian root (debootstrap), made on first use and kept under
#      POLYBAND_RELEASES_DIR, refreshed (apt-get update, full-upgrade) on
#      every later run;
#   2. a fresh clone of this repository's HEAD in it (committed work only);
#   3. the project's own tools/install-deps.sh inside the root;
#   4. `make test` inside the root, in namespaces of its own: no network but
#      its own loopback (nothing of the machine's listens on 127.0.0.1:1248),
#      its own process tree, /proc, /sys, /dev/pts, /dev/shm and /tmp.
# The roots are made, refreshed and entered by tools/debian-root.sh. The
# Debian mirror is the one the machine's own apt configuration uses
# (POLYBAND_MIRROR overrides it). Needs root; runs itself through sudo
# otherwise.
#
# Usage: tools/test-releases.sh [--fresh] [release...]   (default: trixie sid)
#   --fresh   make the roots anew instead of refreshing kept ones
#        tools/test-releases.sh --run <release> <command>
#   runs a command in the kept root of a release, isolated as the tests are
set -eu

self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
# Making, refreshing and entering the roots (shared with tools/arm64.sh).
roots=$(dirname "$self")/debian-root.sh

fresh=0
run=""
case "${1:-}" in
--fresh)
    fresh=1
    shift
    ;;
--run)
    [ $# -eq 3 ] || { echo "usage: $0 --run <release> <command>" >&2; exit 2; }
    run=$3
    set -- "$2"
    ;;
esac
releases=${*:-trixie sid}

if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        exec sudo POLYBAND_RELEASES_DIR="${POLYBAND_RELEASES_DIR:-}" \
            POLYBAND_MIRROR="${POLYBAND_MIRROR:-}" sh "$self" "$@"
    fi
    echo "test-releases: needs root (debootstrap, chroot, namespaces)" >&2
    exit 1
fi

dir=${POLYBAND_RELEASES_DIR:-/var/cache/polyband-releases}

# A command in a kept root, isolated as the tests run, for looking into a
# failure: tools/test-releases.sh --run sid 'cd /root/polyband && ctest --test-dir build -R playback'
if [ -n "$run" ]; then
    if [ ! -e "$dir/$releases/.polyband-root" ]; then
        echo "test-releases: no root for $releases in $dir; make test-releases makes it" >&2
        exit 1
    fi
    sh "$roots" run "$dir/$releases" isolated "$run"
    exit
fi

repo=$(git -C "$(dirname "$self")" rev-parse --show-toplevel)
head=$(git -C "$repo" rev-parse HEAD)
fresh_option=""
[ $fresh -eq 1 ] && fresh_option=--fresh

seconds() {
    date +%s
}

# One release: root, clone, install-deps, make test. Prints how long it took.
leg() { # <release>
    release=$1
    root=$dir/$release
    started=$(seconds)
    # shellcheck disable=SC2086 # empty or one word
    sh "$roots" prepare $fresh_option "$release" "$root" || return 1
    prepared=$(seconds)

    echo "== $release: fresh clone of $head"
    sh "$roots" clone "$root" "$repo" "$head" || return 1

    echo "== $release: tools/install-deps.sh"
    if ! sh "$roots" run "$root" host "cd /root/polyband && sh tools/install-deps.sh" >"$dir/$release-deps.log" 2>&1; then
        tail -n 30 "$dir/$release-deps.log" >&2
        echo "test-releases: install-deps failed in $release (log: $dir/$release-deps.log)" >&2
        return 1
    fi
    installed=$(seconds)

    # shellcheck disable=SC2016 # dpkg-query's own fields, not the shell's
    qt=$(chroot "$root" dpkg-query -W -f='${db:Status-Status} ${Version}\n' libqt6core6t64 libqt6core6 2>/dev/null |
        awk '$1 == "installed" { print $2; exit }')
    echo "== $release: make test (Qt $qt)"
    status=0
    sh "$roots" run "$root" isolated "cd /root/polyband && make test" || status=$?
    finished=$(seconds)
    echo "== $release: root $((prepared - started)) s, clone and packages $((installed - prepared)) s," \
         "make test $((finished - installed)) s, in all $((finished - started)) s"
    return $status
}

if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
    echo "test-releases: note: what is not committed is not tested"
fi
summary=""
failed=0
for release in $releases; do
    leg_started=$(seconds)
    if leg "$release"; then
        result=passed
    else
        result=FAILED
        failed=1
    fi
    summary="$summary
$release: $result in $(( $(seconds) - leg_started )) s"
done
echo "== test-releases ($head):$summary"
exit $failed
