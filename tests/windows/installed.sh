#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows packages as a user gets them, under Wine on a virtual X
# display: the installer into a clean Wine prefix, the installed console on
# Wine's desktop against the bundled server (the Windows one and the Linux
# one), the uninstaller, and the portable .zip in a clean prefix of its own.
#
#   installed.sh install   BUILD SOURCE PACKAGE WINCHECK
#   installed.sh session   BUILD SOURCE PACKAGE WINCHECK windows|linux [LINUX-SERVER]
#   installed.sh uninstall BUILD SOURCE PACKAGE WINCHECK
#   installed.sh zip       BUILD SOURCE PACKAGE WINCHECK
#
# PACKAGE is the packages' path without .exe or .zip (CPack's file name in
# BUILD); WINCHECK is tests/windows/wincheck.exe. "install" makes the
# packages with cpack and installs; "session" and "uninstall" need it done.
# Exits 77 (skipped) for "session linux" without a Linux server.
set -u

action=$1
build=$2
source=$3
package=$4
wincheck=$5
shift 5

prefix=$build/wine-installed
scratch=$build/windows-installed
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="$prefix"
# What the program writes through qDebug goes to its standard error.
export WINEQT_FORCE_STDERR_LOGGING=1

program_dir='C:\Program Files\Polyband Client'
unix_program_dir="$prefix/drive_c/Program Files/Polyband Client"
# The test's own files in the prefix, apart from what the installer writes.
check_dir='C:\polyband-check'
unix_check_dir="$prefix/drive_c/polyband-check"

# shellcheck source=console-window.sh
. "$source/tests/windows/console-window.sh"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
finish() {
    # A failed session leaves no program of the installation running, which
    # would keep the uninstaller from removing it.
    if [ "$action" = session ] && [ $failures -ne 0 ]; then
        wine taskkill /f /im polyband-client.exe >/dev/null 2>&1
        wine taskkill /f /im polyband-server.exe >/dev/null 2>&1
        [ -n "${server_pid:-}" ] && kill "$server_pid" 2>/dev/null
    fi
    if [ $failures -ne 0 ]; then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "PASS"
    exit 0
}
wincheck() {
    wine "$wincheck" "$@"
}

# Every file of the prefix outside the Windows directory, but Wine's own
# bookkeeping and the test's files.
prefix_files() {
    (cd "$prefix/drive_c" && find . -path ./windows -prune -o -path ./polyband-check -prune \
        -o -path '*/Temp' -prune -o -print | sort)
}

# The Uninstall key of the package, as reg.exe shows it; empty when gone
# (Wine's reg.exe writes its "Unable to find" on standard output).
uninstall_key() {
    key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Polyband Client'
    wine reg query "$key" >/dev/null 2>&1 && wine reg query "$key" 2>/dev/null | tr -d '\r'
}

# A command port (4000 or below) and a data port (above 4000) that are free.
free_ports() {
    python3 - <<'EOF'
import socket
def free(low, high):
    for port in range(low, high):
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", port))
            return port
        except OSError:
            pass
        finally:
            s.close()
print(free(3100, 4000), free(41000, 42000))
EOF
}

# Waits until something listens on the port.
wait_for_port() { # <port> <seconds>
    python3 - "$1" "$2" <<'EOF'
import socket, sys, time
port, end = int(sys.argv[1]), time.time() + float(sys.argv[2])
while time.time() < end:
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.2)
sys.exit(1)
EOF
}

case $action in
install)
    (cd "$build" && cpack -C Release) >"$build/cpack-windows.log" 2>&1 || {
        cat "$build/cpack-windows.log"
        fail "cpack could not make the packages"
        finish
    }
    [ -f "$package.exe" ] || fail "no installer $package.exe"
    [ -f "$package.zip" ] || fail "no .zip $package.zip"
    [ $failures -eq 0 ] || finish
    echo "installer: $(du -k "$package.exe" | cut -f1) KiB, zip: $(du -k "$package.zip" | cut -f1) KiB"

    # A clean prefix, whose windows all open on one virtual desktop, where
    # Wine draws their frames.
    sh "$source/tools/wine-prefix.sh" stop "$prefix"
    rm -rf "$prefix" "$scratch"
    mkdir -p "$scratch"
    sh "$source/tools/wine-prefix.sh" start "$prefix" || { fail "no Wine prefix"; finish; }
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Polyband /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Polyband /d 1024x768 /f >/dev/null 2>&1
    prefix_files >"$scratch/before.txt"

    # As a user who runs the installer without questions.
    wine "$package.exe" /S || fail "the installer ended with status $?"
    for file in polyband-client.exe polyband-server.exe Uninstall.exe samples/demo.rds \
        licenses/README.txt licenses/polyband-client/LICENSE.txt licenses/qt/copyright \
        licenses/qt/LGPL-3.0-only.txt licenses/gcc-mingw-w64-base/copyright \
        licenses/mingw-w64-common/copyright; do
        [ -f "$unix_program_dir/$file" ] || fail "not installed: $file"
    done
    # Nothing but Windows' own DLLs beside the programs.
    for exe in polyband-client.exe polyband-server.exe; do
        for dll in $(x86_64-w64-mingw32-objdump -p "$unix_program_dir/$exe" |
            sed -n 's/^[[:space:]]*DLL Name: //p'); do
            # api-ms-win-*: API sets, which the loader maps to Windows'
            # own DLLs (Windows 8 and later).
            case $dll in api-ms-win-*) continue ;; esac
            if [ -z "$(find "$prefix/drive_c/windows/system32" -maxdepth 1 -iname "$dll")" ]; then
                fail "$exe needs $dll, which Windows does not have"
            fi
        done
    done
    # The Start menu: the console, which shows the gear of its own icon
    # resource, and the demo server.
    menu=$(find "$prefix/drive_c" -path '*Start Menu/Programs/Polyband Client' -type d | head -n 1)
    if [ -z "$menu" ]; then
        fail "no Start-menu folder 'Polyband Client'"
    else
        for entry in "Polyband Client" "Polyband Server (Demo)"; do
            [ -f "$menu/$entry.lnk" ] || fail "no Start-menu entry '$entry'"
        done
        grep -aq 'polyband-client.exe' "$menu/Polyband Client.lnk" 2>/dev/null ||
            fail "the Start-menu entry does not start polyband-client.exe"
    fi
    uninstall_key | grep -q 'DisplayName.*Polyband Client' ||
        fail "not listed among the installed programs"
    # Both programs start from there.
    version=$(wine "$program_dir\\polyband-server.exe" --version 2>&1 | tr -d '\r')
    case $version in
    "polyband-server "[0-9]*) echo "installed: $version" ;;
    *) fail "polyband-server.exe --version said: $version" ;;
    esac
    finish
    ;;

session)
    kind=$1
    linux_server=${2:-}
    [ -f "$unix_program_dir/polyband-client.exe" ] || { fail "not installed"; finish; }
    if [ "$kind" = linux ] && [ ! -x "$linux_server" ]; then
        echo "SKIP: no Linux polyband-server given"
        exit 77
    fi
    if [ -z "${DISPLAY:-}" ]; then
        echo "SKIP: no X display (make test-windows runs the tests on a virtual one)"
        exit 77
    fi
    # shellcheck disable=SC2046 # two port numbers, one word each
    set -- $(free_ports)
    command_port=$1
    data_port=$2
    run=$scratch/session-$kind
    rm -rf "$run" "$unix_check_dir"
    mkdir -p "$run" "$unix_check_dir"

    # A log with CR LF line ends, in a folder whose name has umlauts, on
    # drive C:, as a Windows user keeps one.
    log_dir="$unix_check_dir/Sendeprotokolle für Übertragung"
    mkdir -p "$log_dir"
    sed 's/$/\r/' "$source/samples/demo.rds" >"$log_dir/demo-crlf.rds"
    windows_log="$check_dir\\Sendeprotokolle für Übertragung\\demo-crlf.rds"

    # The server: the installed Windows one in a console window of its own
    # on the desktop, or the Linux one beside Wine.
    if [ "$kind" = windows ]; then
        wine start "$program_dir\\polyband-server.exe" \
            --command-port "$command_port" --data-port "$data_port" \
            --stats "$check_dir\\stats.json" --log-received "$check_dir\\received.rds"
        stats=$unix_check_dir/stats.json
        received=$unix_check_dir/received.rds
    else
        "$linux_server" --command-port "$command_port" --data-port "$data_port" \
            --stats "$run/stats.json" --log-received "$run/received.rds" 2>"$run/server.log" &
        server_pid=$!
        stats=$run/stats.json
        received=$run/received.rds
    fi
    wait_for_port "$command_port" 60 || { fail "the server does not listen on $command_port"; finish; }
    wait_for_port "$data_port" 60 || { fail "the server does not listen on $data_port"; finish; }

    # Port 1248 free: the console's first attempt is refused, and says so.
    default_free=0
    wait_for_port 1248 0 || default_free=1

    wine "$program_dir\\polyband-client.exe" 2>"$run/client.log" &
    client_pid=$!
    found=$(await_console "$wincheck" 60 "$run/refused.txt")
    window=${found%% *}
    if [ -z "$window" ]; then
        fail "the console's window did not appear"
        kill $client_pid 2>/dev/null
        finish
    fi
    echo "window: $found"
    if [ $default_free -eq 1 ]; then
        if [ ! -f "$run/refused.txt" ]; then
            fail "no message box for the refused connection to 127.0.0.1:1248"
        else
            grep -q 'The connection was refused by the peer' "$run/refused.txt" ||
                fail "the message box says: $(cat "$run/refused.txt")"
        fi
    fi

    # The gear: the window's icons are IDI_ICON1 of the program, and Wine's
    # frame shows the small one at the left of the title bar.
    # (Wine does not give out another program's class icons: then the
    # picture of the title bar below is the check.)
    icon_status=0
    icon_check "$wincheck" "$window" "$program_dir\\polyband-client.exe" || icon_status=$?
    [ $icon_status -eq 0 ] || [ $icon_status -eq 77 ] || fail "the window shows another icon"
    # In front of the server's console window, which may cover the title bar;
    # the frame is drawn anew once Wine has raised the window, which on a
    # busy machine takes a while: looked at again until the gear is there.
    # shellcheck disable=SC2086 # "HWND LEFT TOP RIGHT BOTTOM", one word each
    set -- $found
    left=$2
    top=$3
    # shellcheck disable=SC2317 # called through retry
    title_bar_shows_gear() {
        wincheck click "$window" 0.75 0.5
        import -window root "$run/desktop.png" 2>/dev/null
        python3 "$source/tests/windows/titlebar-icon.py" "$run/desktop.png" \
            "$source/resources/appicon/gear-16.png" "$left" "$top" >"$run/titlebar.txt"
    }
    gear_status=0
    retry 60 title_bar_shows_gear || gear_status=1
    cat "$run/titlebar.txt"
    [ $gear_status -eq 0 ] || fail "no gear in the title bar (picture: $run/desktop.png)"

    # Connect to the command port through the dialog, as the operator does.
    connect() { # <port>
        wincheck keys "$window" ctrl+o
        dialog=$(wincheck find 'Polyband Verbindung' 60)
        dialog=${dialog%% *}
        [ -n "$dialog" ] || { fail "the connection dialog did not open"; return 1; }
        wincheck keys "$dialog" ctrl+a
        wincheck type "$dialog" '127.0.0.1'
        wincheck keys "$dialog" tab ctrl+a
        wincheck type "$dialog" "$1"
        wincheck keys "$dialog" return
        wincheck gone "$dialog" 60 || fail "the connection dialog did not close"
        wincheck find "Polyband Client v* - 127.0.0.1" 60 >/dev/null ||
            fail "not connected to 127.0.0.1:$1"
    }
    connect "$command_port"

    # REG PS: the server's answer in the events pane, PS in the list.
    # The pane and the list are copied again until the answer is there.
    wincheck type "$window" 'REG PS\n'
    # shellcheck disable=SC2317 # called through retry
    pane_shows_answer() {
        wincheck click "$window" 0.75 0.5
        wincheck keys "$window" ctrl+a ctrl+c
        wincheck clipboard | tr -d '\r' >"$run/events.txt"
        grep -qx 'REG ok: PS' "$run/events.txt"
    }
    retry 60 pane_shows_answer || fail "no 'REG ok: PS' in the events pane: $(cat "$run/events.txt")"
    # The list of registered events: the first entry, copied.
    # shellcheck disable=SC2317 # called through retry
    list_shows_ps() {
        wincheck click "$window" 0.75 0.5
        wincheck keys "$window" tab home ctrl+c
        wincheck clipboard | tr -d '\r' >"$run/registered.txt"
        [ "$(cat "$run/registered.txt")" = PS ]
    }
    retry 60 list_shows_ps || fail "the registered list shows: $(cat "$run/registered.txt")"

    # A log chosen in the file dialog plays to the data port.
    connect "$data_port"
    wincheck keys "$window" ctrl+r
    picker=$(wincheck find 'RDS-Log' 60)
    picker=${picker%% *}
    if [ -z "$picker" ]; then
        fail "the file dialog did not open"
    else
        wincheck type "$picker" "$windows_log"'\n'
        wincheck gone "$picker" 60 || fail "the file dialog did not close"
    fi
    python3 - "$received" "$source/samples/demo.rds" 60 <<'EOF' || fail "the log did not arrive at the server as sent"
import sys, time
received, sample, end = sys.argv[1], sys.argv[2], time.time() + float(sys.argv[3])
want = [l.split() for l in open(sample) if l.strip()][:40]
got = []
while time.time() < end:
    try:
        got = [l.split() for l in open(received) if l.strip()]
    except OSError:
        got = []
    if len(got) >= len(want):
        break
    time.sleep(0.5)
print(f"{len(got)} groups received")
sys.exit(0 if got[:len(want)] == want else 1)
EOF
    wincheck keys "$window" ctrl+s

    # The about box's link goes to the desktop's web browser: Wine hands
    # it on to the browser its registry names, here a script that notes it.
    urls=$run/urls.txt
    printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\n' "$urls" >"$run/browser.sh"
    chmod +x "$run/browser.sh"
    wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$run/browser.sh" /f >/dev/null 2>&1
    wincheck keys "$window" alt+h return
    about=$(wincheck find 'Polyband Client v0.3' 60)
    if [ -z "$about" ]; then
        fail "the about box did not open"
    else
        # shellcheck disable=SC2086 # "HWND LEFT TOP RIGHT BOTTOM", one word each
        set -- $about
        # The link is the one text drawn in pure blue, once the box is drawn.
        where=
        # shellcheck disable=SC2317 # called through retry
        about_shows_link() {
            import -window root "$run/about.png" 2>/dev/null
            where=$(python3 "$source/tests/windows/locate-colour.py" "$run/about.png" "$2" "$3" "$4" "$5" 0000ff)
            [ -n "$where" ]
        }
        retry 60 about_shows_link "$@"
        if [ -z "$where" ]; then
            fail "no link in the about box (picture: $run/about.png)"
        else
            # On a loaded machine a click can come before the box takes
            # input, and Wine's browser hand-off can take many seconds: the
            # link is looked for and clicked again until the browser has it
            # (each hand-off is noted; one is enough).
            # shellcheck disable=SC2317 # called through retry
            link_reached_browser() {
                [ -s "$urls" ] && return 0
                about_shows_link "$@" || return 1
                # shellcheck disable=SC2086 # "X Y", one word each
                wincheck click "$1" $where
                tries=0
                while [ ! -s "$urls" ] && [ "$tries" -lt 30 ]; do
                    sleep 0.5
                    tries=$((tries + 1))
                done
                [ -s "$urls" ]
            }
            retry 6 link_reached_browser "$@"
            grep -qx 'https://polyband.velmora.example/' "$urls" 2>/dev/null ||
                fail "the link did not reach the web browser: $(cat "$urls" 2>/dev/null)"
        fi
        wincheck keys "$1" escape
        wincheck gone "$1" 60 || fail "the about box did not close"
    fi

    # Closed as the frame's close button does: exit code 0, the farewell.
    wincheck close "$window"
    wait $client_pid
    status=$?
    [ $status -eq 0 ] || fail "the console ended with exit code $status"
    grep -q '~tcp remote fm client' "$run/client.log" || fail "no farewell message from the console"

    # The server's clean stop: Ctrl+C in its console window writes the
    # counters; the Linux one is stopped the same way (SIGINT).
    if [ "$kind" = windows ]; then
        # The console window is titled with the program's path.
        console=$(wincheck find '*polyband-server.exe*' 60)
        console=${console%% *}
        if [ -z "$console" ]; then
            fail "no console window of the server"
        else
            wincheck keys "$console" ctrl+c
            wincheck gone "$console" 60 || fail "the server did not stop on Ctrl+C"
        fi
    else
        kill -INT "$server_pid"
        wait "$server_pid" || fail "the Linux server ended with status $?"
    fi
    python3 - "$stats" <<'EOF' || fail "no counters written on the stop"
import json, sys
stats = json.load(open(sys.argv[1]))
print(f"server counters: received {stats['received']}, rejected {stats['rejected']}")
sys.exit(0 if stats["received"] > 0 and stats["rejected"] == 0 else 1)
EOF
    finish
    ;;

uninstall)
    [ -d "$prefix" ] || { fail "not installed"; finish; }
    [ -f "$unix_program_dir/Uninstall.exe" ] || fail "no uninstaller"
    wine "$program_dir\\Uninstall.exe" /S
    # The uninstaller goes on in a copy of itself; wait until it is done
    # (its last step removes the vendor's registry key).
    tries=0
    while { [ -e "$unix_program_dir" ] || wine reg query 'HKLM\Software\Polyband' >/dev/null 2>&1; } &&
        [ $tries -lt 60 ]; do
        sleep 1
        tries=$((tries + 1))
    done
    [ -e "$unix_program_dir" ] && fail "left behind: $(cd "$unix_program_dir" && find . | head -n 20)"
    [ -z "$(uninstall_key)" ] || fail "still listed among the installed programs"
    wine reg query 'HKLM\Software\Polyband' >/dev/null 2>&1 && fail "registry key HKLM\\Software\\Polyband left behind"
    prefix_files >"$scratch/after.txt"
    left=$(comm -13 "$scratch/before.txt" "$scratch/after.txt" | grep -v -i -e '/temp' -e 'AppData/Local/Microsoft/Windows/INetCache')
    [ -z "$left" ] || fail "left behind in the prefix: $left"
    sh "$source/tools/wine-prefix.sh" stop "$prefix"
    finish
    ;;

zip)
    zip_prefix=$build/wine-zip
    sh "$source/tools/wine-prefix.sh" stop "$zip_prefix"
    rm -rf "$zip_prefix"
    WINEPREFIX=$zip_prefix sh "$source/tools/wine-prefix.sh" start "$zip_prefix" || { fail "no Wine prefix"; finish; }
    export WINEPREFIX="$zip_prefix"
    target="$zip_prefix/drive_c/Tools"
    mkdir -p "$target"
    python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
        "$package.zip" "$target" || fail "cannot unpack $package.zip"
    top=$(basename "$package")
    for file in polyband-client.exe polyband-server.exe samples/demo.rds licenses/README.txt \
        licenses/qt/copyright licenses/polyband-client/LICENSE.txt; do
        [ -f "$target/$top/$file" ] || fail "not in the .zip: $file"
    done
    dir="C:\\Tools\\$top"
    version=$(wine "$dir\\polyband-server.exe" --version 2>&1 | tr -d '\r')
    case $version in
    "polyband-server "[0-9]*) echo "from the .zip: $version" ;;
    *) fail "polyband-server.exe --version said: $version" ;;
    esac
    # The console starts from there and ends when its window is closed.
    if [ -z "${DISPLAY:-}" ]; then
        echo "SKIP: no X display for the console (make test-windows runs the tests on a virtual one)"
        sh "$source/tools/wine-prefix.sh" stop "$zip_prefix"
        exit 77
    fi
    wine "$dir\\polyband-client.exe" 2>"$build/zip-client.log" &
    client_pid=$!
    # Nothing listens on 127.0.0.1:1248 in most runs: a box says so.
    found=$(await_console "$wincheck" 60 "$build/zip-refused.txt")
    if [ -z "$found" ]; then
        fail "the console from the .zip shows no window"
        kill $client_pid 2>/dev/null
    else
        wine "$wincheck" close "${found%% *}"
        wait $client_pid || fail "the console from the .zip ended with status $?"
    fi
    sh "$source/tools/wine-prefix.sh" stop "$zip_prefix"
    finish
    ;;

*)
    echo "usage: $0 install|session|uninstall|zip BUILD SOURCE PACKAGE WINCHECK ..." >&2
    exit 2
    ;;
esac
