#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a program as a screen reader's desktop would: a D-Bus session with
# the accessibility bus, an X display, and Qt's bridge to that bus switched
# on, so that Qt passes accessibility events on (without a listener it
# drops them before any handler sees them).
#
#   a11ybus.sh PROGRAM [ARGUMENTS...]
#
# Exits 77 (reported as skipped) where D-Bus, the accessibility bus or Xvfb
# is not installed.
set -u

launcher=""
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
    [ -x "$candidate" ] && launcher=$candidate && break
done
if [ -z "$launcher" ]; then
    echo "SKIP: at-spi-bus-launcher not found (at-spi2-core)"
    exit 77
fi
for tool in dbus-run-session xvfb-run Xvfb xauth; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: '$tool' not found (tools/install-deps.sh installs it)"
        exit 77
    fi
done

export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# shellcheck disable=SC2016 # expanded by the inner shell
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
    launcher=$1
    shift
    "$launcher" --launch-immediately &
    bus=$!
    "$@"
    rc=$?
    kill "$bus" 2>/dev/null
    wait "$bus" 2>/dev/null
    exit $rc
' a11ybus "$launcher" "$@"
