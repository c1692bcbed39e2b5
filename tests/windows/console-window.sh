# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=sh
# Sourced by the scripts that start the console under Wine.
#
#   await_console WINCHECK SECONDS BOXTEXT
#
# Waits for the console's main window and prints what `wincheck find` says
# of it ("HWND LEFT TOP RIGHT BOTTOM"); nothing when it does not come. The
# box that reports the refused start-up connection (nothing listens on
# 127.0.0.1:1248) is closed with Return on the way, its text copied into the
# file BOXTEXT first. Wine refuses a connection on loopback from within the
# connect call, so there the box comes from the console's constructor,
# before the window is shown; on Linux and on Windows it comes after.
#
#   retry TRIES COMMAND [ARGUMENTS]
#
# Runs a check until it holds, at most TRIES times a second apart: what a
# window shows is there once Wine has drawn it, later on a busy machine.
await_console() { # <wincheck.exe> <seconds> <box text file>
    _wincheck=$1
    _end=$(($(date +%s) + $2))
    _box_text=$3
    rm -f "$_box_text"
    while [ "$(date +%s)" -lt "$_end" ]; do
        _found=$(wine "$_wincheck" find 'Polyband Client v*' 1)
        if [ -n "$_found" ]; then
            # The box may still come, over the window.
            [ -f "$_box_text" ] || _close_box "$_wincheck" 5 "$_box_text"
            echo "$_found"
            return 0
        fi
        [ -f "$_box_text" ] || _close_box "$_wincheck" 1 "$_box_text"
    done
    return 1
}

_close_box() { # <wincheck.exe> <seconds> <box text file>
    _box=$(wine "$1" find 'Polyband Client' "$2")
    _box=${_box%% *}
    [ -n "$_box" ] || return 1
    # A message box copies its text with Ctrl+C.
    wine "$1" keys "$_box" ctrl+c
    wine "$1" clipboard >"$3"
    wine "$1" keys "$_box" return
    wine "$1" gone "$_box" 60
}

retry() { # <tries> <command> [arguments]
    _tries_left=$1
    shift
    while ! "$@"; do
        _tries_left=$((_tries_left - 1))
        [ $_tries_left -gt 0 ] || return 1
        sleep 1
    done
}

# The window's icons against IDI_ICON1 of the program: 0 when they are it,
# 77 when Wine does not give them out, 1 otherwise. Asked again for up to
# 30 s while they are not it: the window answers WM_GETICON from its own
# thread, which a busy machine can keep from answering within wincheck's
# 2 s, and then the window seems to have none. What wincheck said last is
# printed.
icon_check() { # <wincheck> <HWND> <windows-path-of-exe>
    _icon_tries=30
    while :; do
        _icon_said=$(wine "$1" icon "$2" "$3")
        _icon_status=$?
        [ $_icon_status -eq 0 ] || [ $_icon_status -eq 77 ] && break
        _icon_tries=$((_icon_tries - 1))
        [ $_icon_tries -gt 0 ] || break
        sleep 1
    done
    echo "$_icon_said"
    return "$_icon_status"
}
