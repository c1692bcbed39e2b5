# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=sh
# Shell functions for a program's real window on an X display, built on
# standard tools: xdotool finds windows and types into them, ImageMagick's
# import grabs them and identify measures the picture, and closewindow.py
# closes them the way a window manager's close button does; and a script
# started again in a network namespace of its own. Sourced (POSIX sh) by
# tools/screenshot.sh, tools/screenshot-scaled.sh and tests/realwindow.sh;
# set xwindow_tools to the directory that holds closewindow.py first.

# Prints the first tool that is missing, with its Debian package; prints
# nothing when all are there.
xwindow_missing() {
    for tool in xdotool:xdotool import:imagemagick identify:imagemagick; do
        command -v "${tool%%:*}" >/dev/null 2>&1 || { echo "${tool%%:*} (${tool#*:})"; return; }
    done
    # Debian's own python3, which has the package's X library.
    /usr/bin/python3 -c "import Xlib" 2>/dev/null || echo "python3 Xlib (python3-xlib)"
}

# find_window SECONDS NAME-REGEX: prints the id of the first visible window
# whose title matches, waiting up to SECONDS for it to appear.
find_window() {
    timeout "$1" xdotool search --sync --onlyvisible --name "$2" 2>/dev/null | head -n 1
}

# grab_window WINDOW OUTPUT.png MIN-WIDTH MIN-HEIGHT MIN-COLOURS SECONDS
# Saves a picture of WINDOW's area of the screen once the window is at
# least MIN-WIDTH x MIN-HEIGHT and two grabs in a row show the same pixels,
# so it has settled.
# Returns 0 when the picture has at least MIN-COLOURS colours, 1 when it is
# too plain, 2 when the window did not settle within SECONDS.
grab_window() {
    _w=$1 _out=$2 _minw=$3 _minh=$4 _minc=$5
    _tries=$(($6 * 4)) _last="" _shape=""
    while [ "$_tries" -gt 0 ]; do
        _tries=$((_tries - 1))
        # The window's area of the screen, with whatever lies over it (a
        # message box, say), as the user sees it.
        _geometry=$(xdotool getwindowgeometry --shell "$_w" 2>/dev/null) || _geometry=""
        eval "$(echo "$_geometry" | grep -E '^(X|Y|WIDTH|HEIGHT)=[0-9]+$')"
        if [ -n "$_geometry" ] &&
            import -window root -crop "${WIDTH}x$HEIGHT+$X+$Y" +repage -strip \
                -define png:exclude-chunks=date,time "$_out" 2>/dev/null; then
            _shape=$(identify -format "%w %h %k %#" "$_out" 2>/dev/null)
            # shellcheck disable=SC2086
            set -- ${_shape:-0 0 0 none}
            if [ "$1" -ge "$_minw" ] && [ "$2" -ge "$_minh" ] && [ "$_shape" = "$_last" ]; then
                echo "grabbed window $_w: ${1}x$2, $3 colours, into $_out"
                if [ "$3" -lt "$_minc" ]; then
                    echo "the picture has only $3 colours" >&2
                    return 1
                fi
                return 0
            fi
            _last=$_shape
        fi
        sleep 0.25
    done
    echo "window $_w did not settle at ${_minw}x$_minh or more (last: ${_shape:-no grab})" >&2
    return 2
}

# type_lines WINDOW LINE...: gives WINDOW the input focus and types each
# LINE followed by Return, as key presses on the display's keyboard.
type_lines() {
    _w=$1
    shift
    timeout 10 xdotool windowfocus --sync "$_w" || return 1
    for _line in "$@"; do
        xdotool type --delay 20 "$_line" && xdotool key Return || return 1
        echo "typed \"$_line\" and Return into window $_w"
    done
}

# close_windows CLASS: asks every visible window of the program whose
# WM_CLASS is CLASS to close. Returns 3 when there is none.
close_windows() {
    _ids=$(xdotool search --onlyvisible --class "^$1\$" 2>/dev/null)
    [ -n "$_ids" ] || return 3
    # $_ids: one word per window; xwindow_tools: set by the sourcing script.
    # shellcheck disable=SC2086,SC2154
    /usr/bin/python3 "$xwindow_tools/closewindow.py" $_ids
}

# in_private_network SCRIPT [ARGUMENTS...]: run as root where `unshare`
# works, starts SCRIPT again in a network namespace of its own whose only
# device is an enabled loopback, so that the ports it uses are neither used
# nor disturbed on the machine; returns where that cannot be done, and in
# the script started again.
in_private_network() {
    if [ -z "${POLYBAND_SCREENSHOT_NETNS:-}" ] && [ "$(id -u)" = 0 ] \
        && command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 \
        && unshare -n true 2>/dev/null; then
        export POLYBAND_SCREENSHOT_NETNS=1
        # shellcheck disable=SC2016 # expanded by the inner shell
        exec unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$@"
    fi
}
