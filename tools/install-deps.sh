#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the build, the tests and the window need.
# Idempotent: asks dpkg what is missing and calls apt-get only for that;
# while another apt-get or dpkg run holds the package system's lock, waits
# for it (POLYBAND_APT_LOCK_WAIT seconds at most, 600 unless set) and looks
# again. Extra package names may be given as arguments.
#
# With --arch ARCH first (a Debian architecture added with dpkg
# --add-architecture), the packages for a cross build to ARCH: what the
# programs link or load (Qt, its platform plugins, fontconfig, ALSA) for
# ARCH, the tools for this machine, and Debian's cross compilers for ARCH.
# tools/arm64.sh uses it in its root.
set -eu

arch=""
if [ "${1:-}" = --arch ]; then
    arch=${2:?usage: $0 [--arch ARCH] [package...]}
    shift 2
fi

# What the programs and the tests link or load: built for the target.
libraries="qt6-base-dev qt6-base-private-dev qt6-qpa-plugins libfontconfig-dev"
packages="pkg-config xvfb xauth xdotool imagemagick python3-xlib fonts-dejavu-core cmake g++ make desktop-file-utils appstream $*"

# The bundled server's sound-card output of the FM multiplex (ALSA); the
# server builds without it, then --mpx-device says it has none.
libraries="$libraries libasound2-dev"

# The packaging test: dpkg-shlibdeps for the .deb's dependencies, Debian's
# package checker, and man with groff to render the manual pages.
packages="$packages dpkg-dev lintian man-db groff-base"

# The scripts' check: shellcheck over every shell script.
packages="$packages shellcheck"
# The window's identity on Wayland: a headless compositor and Qt's Wayland
# platform for the console to run on it.
packages="$packages weston"
libraries="$libraries qt6-wayland"

# What a screen reader is told (console/accessibility/tst_announcements and
# announcements_atspi): a D-Bus session and the accessibility bus, which
# Qt's bridge must find before it passes events on, and a listener on that
# bus.
packages="$packages dbus-daemon at-spi2-core python3-pyatspi"

if [ -z "$arch" ]; then
    packages="$packages $libraries"
else
    # The cross compilers and pkg-config for the target, Qt's moc, uic and
    # rcc for this machine (the target's Qt names them), file to tell what
    # was built.
    case $arch in
    arm64) cross=crossbuild-essential-arm64 ;;
    *) echo "install-deps: no cross compilers known for $arch" >&2; exit 1 ;;
    esac
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        echo "install-deps: $arch is not an architecture of this system (dpkg --add-architecture $arch)" >&2
        exit 1
    fi
    packages="$packages $cross qt6-base-dev-tools file"
    for p in $libraries; do
        packages="$packages $p:$arch"
    done
fi

# What is missing. Installed enough is "installed", and the two states of an
# installed package whose triggers are still to run: "triggers-pending" (its
# own, say man-db's index) and "triggers-awaited" (another package's on its
# behalf, say the library cache). Its files are all in place and it is
# configured; dpkg itself takes it as such, for the dependencies of other
# packages too. Any other state is an installation under way or broken
# ("unpacked", "half-configured", "half-installed") or none at all, which
# apt-get completes.
missing_packages() {
    for p in $packages; do
        status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
        case $status in
        installed | triggers-pending | triggers-awaited) ;;
        *) printf ' %s' "$p" ;;
        esac
    done
}

# The locks another apt-get or dpkg run holds while it works: dpkg's own
# and its front end's, the package lists' and the download cache's.
locks=${POLYBAND_APT_LOCKS:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock}
# How long to wait for it to finish, in seconds.
lock_wait=${POLYBAND_APT_LOCK_WAIT:-600}

# Prints the process id and the lock of a process that holds one of the
# locks, or nothing. The system's table of locks (/proc/locks) names a
# file by its device and inode; it needs no root to read, and shows the
# locks apt takes as well as those flock(1) takes.
lock_holder() {
    [ -r /proc/locks ] || return 0
    for lock in $locks; do
        # shellcheck disable=SC2046 # two numbers: device and inode
        set -- $(stat -L -c '%d %i' "$lock" 2>/dev/null)
        [ $# -eq 2 ] || continue
        file=$(printf '%02x:%02x:%s' $((($1 >> 8) & 0xfff)) $((($1 & 0xff) | (($1 >> 12) & 0xfff00))) "$2")
        # A waiting request ("->") holds nothing.
        pid=$(awk -v file="$file" '$2 != "->" && $6 == file { print $5; exit }' /proc/locks)
        if [ -n "$pid" ]; then
            echo "$pid $lock"
            return 0
        fi
    done
}

# Waits until no process holds a lock, saying for which one it waits; fails
# when one still does after lock_wait seconds.
wait_for_locks() {
    holder=$(lock_holder)
    [ -n "$holder" ] || return 0
    start=$(date +%s)
    said=""
    while [ -n "$holder" ]; do
        pid=${holder%% *}
        name=$(cat "/proc/$pid/comm" 2>/dev/null || echo "a process")
        waited=$(($(date +%s) - start))
        if [ "$waited" -ge "$lock_wait" ]; then
            echo "install-deps: $name (process $pid) still holds ${holder#* } after $waited s;" \
                "run this again once it is done" >&2
            return 1
        fi
        if [ "$said" != "$holder" ]; then
            echo "install-deps: waiting for $name (process $pid), which holds ${holder#* }" \
                "(at most $lock_wait s)" >&2
            said=$holder
        fi
        sleep 1
        holder=$(lock_holder)
    done
    echo "install-deps: the lock is free after $(($(date +%s) - start)) s" >&2
}

missing=$(missing_packages)
[ -z "$missing" ] && exit 0

# Another apt run may be installing them right now: once it is done, what
# is still missing is asked for.
wait_for_locks
missing=$(missing_packages)
[ -z "$missing" ] && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
    echo "install-deps: missing packages:$missing" >&2
    echo "install-deps: this script knows only Debian's apt-get; install them by hand." >&2
    exit 1
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        sudo="sudo"
    else
        echo "install-deps: need root (or sudo) to install:$missing" >&2
        exit 1
    fi
fi

echo "install-deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive
# A run that starts between the look at the locks and apt-get's own: apt-get
# waits for dpkg's lock as long (apt 1.9.11 and later; older ones ignore it).
wait_for_locks
$sudo apt-get -o DPkg::Lock::Timeout="$lock_wait" update -qq
wait_for_locks
# shellcheck disable=SC2086
$sudo apt-get -o DPkg::Lock::Timeout="$lock_wait" install -y -qq --no-install-recommends $missing
