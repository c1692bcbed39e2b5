#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the build, the tests and the window need.
# Idempotent: asks dpkg what is missing and calls apt-get only for that.
# Extra package names may be given as arguments.
set -eu

packages="qt6-base-dev qt6-base-private-dev qt6-qpa-plugins libfontconfig-dev pkg-config xvfb xauth xdotool imagemagick python3-xlib fonts-dejavu-core cmake g++ make desktop-file-utils appstream $*"

# The bundled server's sound-card output of the FM multiplex (ALSA); the
# server builds without it, then --mpx-device says it has none.
packages="$packages libasound2-dev"

# The packaging test: dpkg-shlibdeps for the .deb's dependencies, Debian's
# package checker, and man with groff to render the manual pages.
packages="$packages dpkg-dev lintian man-db groff-base"

# The scripts' check: shellcheck over every shell script.
packages="$packages shellcheck"
# The window's identity on Wayland: a headless compositor and Qt's Wayland
# platform for the console to run on it.
packages="$packages weston qt6-wayland"

# What a screen reader is told (console/accessibility/tst_announcements and
# announcements_atspi): a D-Bus session and the accessibility bus, which
# Qt's bridge must find before it passes events on, and a listener on that
# bus.
packages="$packages dbus-daemon at-spi2-core python3-pyatspi"

missing=""
for p in $packages; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = "installed" ] || missing="$missing $p"
done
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
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing
