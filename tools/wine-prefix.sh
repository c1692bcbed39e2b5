#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# The Wine prefix a Windows test runs in.
#
#   tools/wine-prefix.sh make DIR    makes a new prefix in DIR unless there is one
#   tools/wine-prefix.sh start DIR   makes it if needed and keeps a wine server
#                                    and Wine's helper processes running for it
#                                    until stop
#   tools/wine-prefix.sh stop DIR    ends that wine server and every program
#                                    still running in the prefix
#
# A new prefix takes 10 to 30 seconds and some 700 MB. Wine's own fonts
# (Debian package fonts-wine) are copied into it: Wine 8 does not find them
# where Debian installs them, and draws text in a fallback font otherwise.
# A wine server that stays lets every program end at once; without one each
# waits some seconds for Wine's helper processes, which keep the output of
# the program (and of CTest) open meanwhile.
set -eu

usage() {
    echo "usage: $0 make|start|stop DIR" >&2
    exit 2
}
[ $# -eq 2 ] || usage
action=$1
prefix=$2
case $prefix in /*) ;; *) prefix=$(pwd)/$prefix ;; esac

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

make_prefix() {
    [ -e "$prefix/.polyband-prefix" ] && return 0
    for tool in wine wineboot wineserver; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "wine-prefix: '$tool' not found (Debian packages wine and wine64)" >&2
            exit 1
        fi
    done
    rm -rf "$prefix"
    mkdir -p "$prefix"
    wineboot --init >/dev/null 2>&1 </dev/null
    wineserver --wait
    fonts="$prefix/drive_c/windows/Fonts"
    mkdir -p "$fonts"
    found=0
    for font in /usr/share/wine/fonts/*.ttf /usr/share/wine/fonts/*.ttc; do
        [ -e "$font" ] || continue
        cp "$font" "$fonts/"
        found=1
    done
    if [ $found -eq 0 ]; then
        echo "wine-prefix: no fonts in /usr/share/wine/fonts (Debian package fonts-wine)" >&2
        exit 1
    fi
    touch "$prefix/.polyband-prefix"
}

case $action in
make)
    make_prefix
    ;;
start)
    make_prefix
    # Persistent until stopped, and Wine's own helper processes (services,
    # the desktop) started here, detached from whatever started this: the
    # first program to start them would otherwise hand them its output,
    # which they keep open as long as the server runs (CTest then waits for
    # the test's output to end until its time-out).
    # (One that runs already, from an earlier start, is kept.)
    wineserver --persistent </dev/null >/dev/null 2>&1 || true
    wineboot </dev/null >/dev/null 2>&1
    ;;
stop)
    if [ -d "$prefix" ]; then
        wineserver --kill >/dev/null 2>&1 </dev/null || true
    fi
    ;;
*)
    usage
    ;;
esac
