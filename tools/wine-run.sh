#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a Windows program under Wine as the Windows tests need it; CTest
# starts every test program of the Windows build through this script.
#
#   WINEPREFIX=DIR tools/wine-run.sh PROGRAM.exe [ARGUMENT...]
#
# The prefix must exist (tools/wine-prefix.sh makes it). Wine hands a
# Windows program none of the QT_ variables of its environment, but passes
# WINEQT_X on as QT_X: each QT_ variable is passed on that way. QtTest and
# qDebug write to the debugger channel unless told to use standard error.
set -eu

if [ -z "${WINEPREFIX:-}" ] || [ ! -e "$WINEPREFIX/.polyband-prefix" ]; then
    echo "wine-run: WINEPREFIX must name a prefix made by tools/wine-prefix.sh" >&2
    exit 1
fi
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
# No prompts to install Mono or Gecko.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

for name in $(env | sed -n 's/^\(QT_[A-Za-z0-9_]*\)=.*/\1/p'); do
    eval "export WINE$name=\"\$$name\""
done
export WINEQT_FORCE_STDERR_LOGGING=1

exec wine "$@"
