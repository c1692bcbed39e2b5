#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# The arm64 build (Debian 12 arm64, Raspberry Pi OS 64-bit), cross-compiled
# on Debian amd64 and tested under qemu-user: what `make arm64` and `make
# test-arm64` run.
#
#   tools/arm64.sh build DIR
#       both programs and the arm64 .deb, which lintian must pass; the .deb
#       is copied to DIR
#   tools/arm64.sh test DIR
#       the same build with the tests, then the whole CTest suite, every
#       arm64 program of it run through the emulator
#
# The work is done in a kept Debian 12 amd64 root with the arm64
# architecture added (never to the machine itself), as the release roots
# of tools/test-releases.sh are kept:
#   1. on the machine: qemu-user-static and binfmt-support through
#      tools/install-deps.sh; binfmt_misc mounted and qemu-aarch64 enabled
#      where they are not. The emulator is registered with binfmt_misc's F
#      flag (opened at registration), so arm64 programs run inside the root
#      without a copy of it there;
#   2. the root, made on first use (debootstrap and some 790 packages:
#      about a minute more on two cores) and kept
#      under POLYBAND_ARM64_DIR, refreshed on every later run;
#   3. a fresh clone of this repository's HEAD in it (committed work only);
#   4. tools/install-deps.sh --arch arm64 inside: the Qt and library packages
#      for arm64, the tools for amd64, Debian's cross compilers;
#   5. the build and its checks in the root, without network but its own
#      loopback (tools/debian-root.sh).
# Needs root; runs itself through sudo otherwise. JOBS says how many jobs
# build and test at once, WERROR (ON or OFF) whether warnings are errors.
#
#   tools/arm64.sh --run COMMAND
#       runs a command in the kept root, as the tests run there:
#       tools/arm64.sh --run 'cd /root/polyband && ctest --test-dir build-arm64 -R playback'
set -eu

self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
release=bookworm
build_dir=build-arm64

# --- Inside the root, in the clone: configure, build, check. Called by this
# script itself; never by hand.
if [ "${1:-}" = --inside ]; then
    action=$2
    jobs=${JOBS:-2}
    tests=OFF
    [ "$action" = test ] && tests=ON
    cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
        -DPOLYBAND_WERROR="${WERROR:-OFF}" -DPOLYBAND_BUILD_TESTS=$tests
    cmake --build "$build_dir" -j "$jobs"
    for program in polyband-client polyband-server; do
        file -b "$build_dir/$program" | grep -q 'ARM aarch64' || {
            echo "arm64: $program is not an arm64 program: $(file -b "$build_dir/$program")" >&2
            exit 1
        }
    done
    if [ "$action" = build ]; then
        (cd "$build_dir" && cpack -G DEB)
        deb=$(ls "$build_dir"/polyband-client_*_arm64.deb)
        echo "== lintian $deb"
        lintian --fail-on error,warning --tag-display-limit 0 "$deb"
        exit 0
    fi
    # Debian 12's qemu-user (7.2) refuses clone(CLONE_PIDFD), which Qt 6.4's
    # QProcess uses once the kernel says it has pidfds: every process start
    # of the tests (the bundled server, the console) would fail with "fork
    # failure: Invalid argument". tests/emulation/nopidfd.cpp, built for
    # arm64 and preloaded, says there are none, and Qt uses fork(). The
    # same LD_PRELOAD reaches this machine's own programs (sh, cmake, Xvfb):
    # for them the loader's $LIB names an empty library of their own
    # architecture, so that it neither complains nor changes anything.
    preload=$(pwd)/$build_dir/preload
    host_lib=$preload/lib/$(gcc -print-multiarch)
    mkdir -p "$host_lib"
    g++ -shared -fPIC -o "$host_lib/libpolyband_nopidfd.so" -x c++ /dev/null
    # shellcheck disable=SC2016 # $LIB is the loader's, not the shell's
    LD_PRELOAD="$preload/"'$LIB'/libpolyband_nopidfd.so
    export LD_PRELOAD
    exec ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
fi

action=${1:-}
case $action in
build | test)
    [ $# -eq 2 ] || { echo "usage: $0 build|test DIR" >&2; exit 2; }
    out=$2
    case $out in /*) ;; *) out=$(pwd)/$out ;; esac
    ;;
--run)
    [ $# -eq 2 ] || { echo "usage: $0 --run COMMAND" >&2; exit 2; }
    ;;
*)
    echo "usage: $0 build|test DIR | --run COMMAND" >&2
    exit 2
    ;;
esac

if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        exec sudo POLYBAND_ARM64_DIR="${POLYBAND_ARM64_DIR:-}" POLYBAND_MIRROR="${POLYBAND_MIRROR:-}" \
            JOBS="${JOBS:-}" WERROR="${WERROR:-}" sh "$self" "$@"
    fi
    echo "arm64: needs root (debootstrap, chroot, namespaces, binfmt_misc)" >&2
    exit 1
fi

repo=$(git -C "$(dirname "$self")" rev-parse --show-toplevel)
roots=$repo/tools/debian-root.sh
dir=${POLYBAND_ARM64_DIR:-/var/cache/polyband-arm64}
root=$dir/$release
jobs=${JOBS:-$(nproc)}

if [ "$action" = --run ]; then
    if [ ! -e "$root/.polyband-root" ]; then
        echo "arm64: no root in $root; make arm64 makes it" >&2
        exit 1
    fi
    exec sh "$roots" run "$root" isolated "$2"
fi

# One run at a time: each one clones anew into the root's /root/polyband.
mkdir -p "$dir"
exec 9>"$dir/.lock"
if ! flock -n 9; then
    echo "== arm64: another run is using $root; waiting for it to end"
    flock 9
fi

seconds() {
    date +%s
}
started=$(seconds)
head=$(git -C "$repo" rev-parse HEAD)
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
    echo "arm64: note: what is not committed is not built"
fi

# 1. The emulator, registered with the kernel.
sh "$repo/tools/install-deps.sh" qemu-user-static binfmt-support
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
    echo "== mounting binfmt_misc"
    mount -t binfmt_misc binfmt_misc "$binfmt"
fi
if ! grep -qx enabled "$binfmt/qemu-aarch64" 2>/dev/null; then
    echo "== enabling qemu-aarch64 in binfmt_misc"
    update-binfmts --enable qemu-aarch64
fi
if ! grep -qx enabled "$binfmt/qemu-aarch64" || ! grep -q '^flags:.*F' "$binfmt/qemu-aarch64"; then
    echo "arm64: qemu-aarch64 is not registered with binfmt_misc's F flag:" >&2
    cat "$binfmt/qemu-aarch64" >&2 2>/dev/null || true
    exit 1
fi

# 2. The root.
if [ ! -e "$root/.polyband-root" ]; then
    echo "== arm64: no root yet; the first run makes one (about a minute more on two cores)"
fi
sh "$roots" prepare --foreign-arch arm64 "$release" "$root"
prepared=$(seconds)

# 3. and 4. The clone and its packages.
echo "== arm64: fresh clone of $head"
sh "$roots" clone "$root" "$repo" "$head"
echo "== arm64: tools/install-deps.sh --arch arm64"
if ! sh "$roots" run "$root" host "cd /root/polyband && sh tools/install-deps.sh --arch arm64" \
        >"$root-deps.log" 2>&1; then
    tail -n 30 "$root-deps.log" >&2
    echo "arm64: install-deps failed (log: $root-deps.log)" >&2
    exit 1
fi
installed=$(seconds)
# shellcheck disable=SC2016 # dpkg-query's own fields, not the shell's
qt=$(chroot "$root" dpkg-query -W -f='${Version}' libqt6core6:arm64)
qemu=$(dpkg-query -W -f='${Version}' qemu-user-static)

# 5. The build, and the .deb or the tests.
echo "== arm64: $action (Qt $qt for arm64, qemu-user $qemu)"
status=0
sh "$roots" run "$root" isolated \
    "cd /root/polyband && JOBS=$jobs WERROR=${WERROR:-OFF} sh tools/arm64.sh --inside $action" ||
    status=$?
finished=$(seconds)
if [ $status -eq 0 ] && [ "$action" = build ]; then
    mkdir -p "$out"
    cp "$root"/root/polyband/$build_dir/polyband-client_*_arm64.deb "$out/"
    echo "arm64: $(ls "$out"/polyband-client_*_arm64.deb)"
fi
echo "== arm64: root $((prepared - started)) s, clone and packages $((installed - prepared)) s," \
    "$action $((finished - installed)) s, in all $((finished - started)) s ($head)"
exit $status
