#!/bin/bash
# Takes docs/screenshot.png: the real window of polyband-client on a virtual
# X display (Xvfb). Rerunnable; builds what is missing first.
#
#   tools/screenshot.sh [OUTPUT.png]
#
# So that no "connection refused" box covers the window, a server is started
# on 127.0.0.1:1248 when nothing listens there: the bundled Polyband server
# when it has been built, otherwise a silent stand-in that accepts the
# connection and answers nothing. Set BUILD to use another build directory and
# POLYBAND_SERVER_ARGS to pass arguments to the bundled server.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
output=${1:-$root/docs/screenshot.png}
port=1248

for tool in xvfb-run xauth Xvfb; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "screenshot: '$tool' not found; install the Debian packages xvfb and xauth (make deps)" >&2
        exit 1
    fi
done

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build"
fi
cmake --build "$build" -j2 --target polyband-client grabwindow

listening() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

wait_listening() {
    for _ in $(seq 50); do
        listening "$1" && return 0
        sleep 0.1
    done
    return 1
}

# Qt wants a private runtime directory.
runtime=$(mktemp -d)
export XDG_RUNTIME_DIR=$runtime

server_pid=""
stop_server() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
}
cleanup() {
    stop_server
    rm -rf "$runtime"
}
trap cleanup EXIT

if listening "$port"; then
    echo "screenshot: a server already listens on $port"
else
    server="$build/tools/polyband-server/polyband-server"
    if [ -x "$server" ]; then
        # shellcheck disable=SC2086
        "$server" ${POLYBAND_SERVER_ARGS:-} >/dev/null 2>&1 &
        server_pid=$!
        if wait_listening "$port"; then
            echo "screenshot: started $server"
        else
            echo "screenshot: $server does not listen on $port; using the stand-in" >&2
            stop_server
            server_pid=""
        fi
    fi
    if [ -z "$server_pid" ] && command -v python3 >/dev/null 2>&1; then
        python3 -c '
import socketserver, sys

class Silent(socketserver.BaseRequestHandler):
    def handle(self):
        while self.request.recv(4096):
            pass

socketserver.ThreadingTCPServer.allow_reuse_address = True
socketserver.ThreadingTCPServer.daemon_threads = True
socketserver.ThreadingTCPServer(("127.0.0.1", int(sys.argv[1])), Silent).serve_forever()
' "$port" &
        server_pid=$!
        wait_listening "$port" || { echo "screenshot: the stand-in server did not start" >&2; exit 1; }
        echo "screenshot: started a silent stand-in server on $port"
    fi
    if [ -z "$server_pid" ]; then
        echo "screenshot: no server on $port; the picture will show the refused-connection box" >&2
    fi
fi

mkdir -p "$(dirname "$output")"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24 -br" sh -c '
    "$1" &
    pid=$!
    "$2" --timeout 30000 --min 800x480 --min-colours 16 "$3"
    rc=$?
    "$2" --close >/dev/null 2>&1 && sleep 1
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    exit $rc
' screenshot "$build/polyband-client" "$build/tools/grabwindow/grabwindow" "$output"
echo "screenshot: wrote $output"
