#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows build, cross-compiled on Debian: what `make windows` and
# `make test-windows` run.
#
#   tools/windows.sh build DIR [LINUX-SERVER]
#       the two programs for Windows x86-64, the installer and the .zip in DIR
#   tools/windows.sh test DIR [LINUX-SERVER]
#       the same with the tests, then every test under Wine, on a virtual
#       X display; LINUX-SERVER is the Linux build's polyband-server, which
#       the installed console is tried against besides the Windows one
#
# Qt for Windows comes from tools/build-qt-windows.sh, which builds it once
# per machine (about 40 minutes of processor time) and keeps it.
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
action=${1:-}
build=${2:-build-windows}
linux_server=${3:-}
case $action in build|test) ;; *) echo "usage: $0 build|test DIR [LINUX-SERVER]" >&2; exit 2 ;; esac
case $build in /*) ;; *) build=$(pwd)/$build ;; esac

# The cross compiler, Wine with its fonts, NSIS for the installer, icoutils
# to read the programs' resources; Xvfb and the window tools come with the
# project's own dependencies.
sh "$repo/tools/install-deps.sh" g++-mingw-w64-x86-64-posix mingw-w64-tools \
    wine wine64 fonts-wine nsis icoutils python3

qt=$(sh "$repo/tools/build-qt-windows.sh" | tail -n 1)
host_cmake_dir=$(dirname "$(dirname "$(find /usr/lib -path '*/cmake/Qt6HostInfo/Qt6HostInfoConfig.cmake' | head -n 1)")")

set -- -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
    -DPOLYBAND_QT_WINDOWS="$qt" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake_dir" \
    -DCMAKE_BUILD_TYPE=Release
# The tests are built for "test"; "build" leaves a directory that has them
# as it is, so that the two can take turns in one directory.
if [ "$action" = test ]; then
    set -- "$@" -DPOLYBAND_BUILD_TESTS=ON
elif [ ! -f "$build/CMakeCache.txt" ]; then
    set -- "$@" -DPOLYBAND_BUILD_TESTS=OFF
fi
if [ -n "$linux_server" ]; then
    case $linux_server in /*) ;; *) linux_server=$(pwd)/$linux_server ;; esac
    set -- "$@" -DPOLYBAND_LINUX_SERVER="$linux_server"
fi
mkdir -p "$build"
cmake -S "$repo" -B "$build" "$@" >"$build/configure-output.log" 2>&1 || {
    cat "$build/configure-output.log" >&2
    exit 1
}
cmake --build "$build" -j "${JOBS:-$(nproc)}"

if [ "$action" = build ]; then
    (cd "$build" && cpack -C Release)
    echo "windows: $(ls "$build"/polyband-client-*-win64.exe "$build"/polyband-client-*-win64.zip)"
    exit 0
fi

# The tests: those of the Windows programs under Wine, those with real
# windows on Wine's desktop on a virtual X display.
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" \
        ctest --test-dir "$build" --output-on-failure -j "${JOBS:-$(nproc)}"
fi
exec ctest --test-dir "$build" --output-on-failure -j "${JOBS:-$(nproc)}"
