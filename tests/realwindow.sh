#!/bin/sh
# The real program on a virtual X display: it starts, maps its window and
# keeps running, and a grab of the window shows more than one plain colour.
#
#   realwindow.sh CLIENT GRABWINDOW OUTPUT.png
#
# Exits 77 (reported as skipped) where Xvfb is not installed.
set -u

client=$1
grab=$2
picture=$3

for tool in xvfb-run xauth Xvfb; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: '$tool' not found; the real-window check needs Xvfb (Debian packages xvfb and xauth)"
        exit 77
    fi
done

rm -f "$picture"
export QT_QPA_PLATFORM=xcb

# Without a server on 1248 the program reports the refused connection in a
# message box; that box sits inside the window and does not disturb the grab.
xvfb-run -a -s "-screen 0 1024x768x24 -br" sh -c '
    "$1" &
    pid=$!
    "$2" --timeout 30000 --min 800x480 --min-colours 16 "$3"
    rc=$?
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        wait "$pid" 2>/dev/null
    else
        echo "the program is no longer running"
        rc=1
    fi
    exit $rc
' realwindow "$client" "$grab" "$picture"
rc=$?

if [ "$rc" -ne 0 ]; then
    echo "FAIL: real-window check (exit $rc)"
    exit 1
fi
echo "real window grabbed into $picture"
