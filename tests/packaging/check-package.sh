#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the project into a scratch root in both ways a user gets it:
# `cmake --install` and the .deb that CPack builds (extracted with
# dpkg-deb). Checks that every file is in place, that the desktop entry and
# the AppStream metainfo validate, that both manual pages render without a
# warning, that both programs start from the scratch root, that the package
# depends on what the programs need (the Qt version pinned where private Qt
# code is built in) and recommends Qt's Wayland platform, and that lintian
# reports no error and no warning on it.
# With POLYBAND_INSTALL_PACKAGE=1 (as root, in a throwaway system) the .deb is
# also installed with dpkg, checked there and purged.
# Exit 77 (skipped) when a needed tool is missing.
# Usage: check-package.sh <build-dir>
set -eu
build=$(cd "$1" && pwd)
app=org.polyband.client

for tool in desktop-file-validate appstreamcli dpkg-deb dpkg-shlibdeps dpkg-query objdump ldd cpack lintian man; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is missing (tools/install-deps.sh installs it)"
        exit 77
    fi
done

scratch=$(mktemp -d)
installed=0
trap 'rm -rf "$scratch"; [ $installed -eq 0 ] || dpkg --purge polyband-client >/dev/null 2>&1' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The icons come in whatever sizes resources/appicon holds.
sizes=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
# shellcheck disable=SC2012 # the project's own file names
sizes=$(ls "$sizes/resources/appicon" | sed -n 's/^gear-\([0-9]*\)\.png$/\1/p')
[ -n "$sizes" ] || fail "no gear-<size>.png icons found"

# Every manual page renders at 80 columns without a single warning.
check_manpages() { # <root> <what>
    for page in "$1"/usr/share/man/man1/polyband-*.1.gz; do
        [ -f "$page" ] || continue
        LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
            man --warnings -E UTF-8 -l "$page" >"$scratch/man.out" 2>"$scratch/man.err" ||
            fail "$2: man cannot render $(basename "$page")"
        if [ -s "$scratch/man.err" ]; then
            cat "$scratch/man.err"
            fail "$2: $(basename "$page") renders with warnings"
        fi
        grep -q '^SEE ALSO' "$scratch/man.out" || fail "$2: $(basename "$page") has no SEE ALSO"
    done
}

# Both programs start from the scratch root: the server listens on free
# ports and stops cleanly on SIGTERM; the console (offscreen, and in a
# network namespace of its own where that works, so that it reaches no
# server on the machine's port 1248) is still running after two seconds.
check_programs() { # <root> <what>
    "$1/usr/bin/polyband-server" --version | grep -q '^polyband-server ' ||
        fail "$2: installed polyband-server --version"
    : >"$scratch/server.err"
    "$1/usr/bin/polyband-server" --command-port 0 --data-port 0 2>"$scratch/server.err" &
    pid=$!
    tries=0
    until grep -q 'listening on' "$scratch/server.err" || [ $tries -ge 600 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    grep -q 'listening on' "$scratch/server.err" || fail "$2: installed polyband-server does not listen"
    kill -TERM $pid 2>/dev/null || true
    status=0
    wait $pid || status=$?
    [ $status -eq 0 ] || { cat "$scratch/server.err"; fail "$2: polyband-server exit status $status"; }

    netns=""
    if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1 && unshare -n true 2>/dev/null; then
        netns="unshare -n"
    fi
    QT_QPA_PLATFORM=offscreen $netns "$1/usr/bin/polyband-client" >"$scratch/client.err" 2>&1 &
    pid=$!
    sleep 2
    if kill -0 $pid 2>/dev/null; then
        kill -TERM $pid 2>/dev/null || true
        wait $pid 2>/dev/null || true
    else
        status=0
        wait $pid || status=$?
        cat "$scratch/client.err"
        fail "$2: installed polyband-client ended at once (status $status)"
    fi
}

check_root() { # <root> <what>
    root=$1
    what=$2
    for f in usr/bin/polyband-client usr/bin/polyband-server; do
        [ -x "$root/$f" ] || fail "$what: $f missing or not executable"
    done
    for f in usr/share/applications/$app.desktop usr/share/metainfo/$app.metainfo.xml \
             usr/share/polyband-client/samples/demo.rds \
             usr/share/doc/polyband-client/copyright usr/share/doc/polyband-client/changelog.gz \
             usr/share/man/man1/polyband-client.1.gz usr/share/man/man1/polyband-server.1.gz; do
        [ -s "$root/$f" ] || fail "$what: $f missing"
    done
    check_manpages "$root" "$what"
    for size in $sizes; do
        icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/$app.png"
        if [ ! -s "$icon" ]; then
            fail "$what: icon ${size}x${size} missing"
        elif ! head -c 8 "$icon" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a'; then
            fail "$what: icon ${size}x${size} is not a PNG"
        fi
    done
    grep -qs "<svg" "$root/usr/share/icons/hicolor/scalable/apps/$app.svg" ||
        fail "$what: scalable icon missing"
    desktop-file-validate "$root/usr/share/applications/$app.desktop" ||
        fail "$what: desktop entry does not validate"
    # Pedantic, and clean: not even a hint.
    if ! appstreamcli validate --no-net --pedantic --strict \
            "$root/usr/share/metainfo/$app.metainfo.xml" >"$scratch/appstream.out" 2>&1 ||
            grep -q '^[EWIP]: ' "$scratch/appstream.out"; then
        cat "$scratch/appstream.out"
        fail "$what: metainfo does not validate cleanly"
    fi
    grep -q "^Exec=polyband-client$" "$root/usr/share/applications/$app.desktop" ||
        fail "$what: desktop entry does not start polyband-client"
    grep -q "^Icon=$app$" "$root/usr/share/applications/$app.desktop" ||
        fail "$what: desktop entry does not name the icon $app"
    # Qt's X11 class is the program's file name (tests/identity.sh reads it).
    grep -q "^StartupWMClass=polyband-client$" "$root/usr/share/applications/$app.desktop" ||
        fail "$what: desktop entry's StartupWMClass is not the program's X11 class"
    check_programs "$root" "$what"
}

# The names of the packages in a Depends field, one a line, without
# versions, alternatives included.
depends_names() { # <depends>
    # shellcheck disable=SC2020 # both separators become line ends
    echo "$1" | tr ',|' '\n\n' | sed 's/(.*)//; s/:[a-z0-9]*//; s/[[:space:]]//g' | grep -v '^$'
}

# The package of this system that holds a file, or nothing. The path is
# tried as given, as resolved, and with and without /usr in front: with
# /lib a link to /usr/lib, the package database may know either form.
owner_of() { # <path>
    resolved=$(readlink -f "$1")
    for candidate in "$1" "/usr$1" "${1#/usr}" "$resolved" "/usr$resolved" "${resolved#/usr}"; do
        found=$(dpkg-query --search "$candidate" 2>/dev/null |
            sed -n 's/^\([^:,]*\)\(:[a-z0-9-]*\)\{0,1\}: .*/\1/p' | head -n 1)
        if [ -n "$found" ]; then
            echo "$found"
            return
        fi
    done
}

# The dependencies by what they are for, whatever the release calls the
# packages: every shared library the programs link comes from a package the
# .deb depends on; so do Qt's platform plugins, which are loaded at run time;
# and the private Qt ABI that the events pane is compiled against is pinned
# exactly, by the virtual package that the Qt core library's package provides
# (qt6-base-abi up to Qt 6.5, qt6-base-private-abi from 6.6 on).
check_depends() { # <deb> <depends>
    names=$(depends_names "$2")
    dpkg-deb -x "$1" "$scratch/deps"
    for program in "$scratch"/deps/usr/bin/polyband-*; do
        libraries=$(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }')
        [ -n "$libraries" ] || fail "$(basename "$program") links no shared library?"
        ldd "$program" >"$scratch/ldd.out" 2>&1 || true
        for library in $libraries; do
            path=$(awk -v l="$library" '$1 == l && $2 == "=>" { print $3; exit }' "$scratch/ldd.out")
            owner=""
            [ -n "$path" ] && owner=$(owner_of "$path")
            if [ -z "$owner" ]; then
                fail "no package of this system holds $library, which $(basename "$program") links"
            elif ! echo "$names" | grep -qx "$owner"; then
                fail ".deb does not depend on $owner, which holds $library"
            fi
        done
    done
    plugin=$(find /usr/lib -path '*/qt6/plugins/platforms/libqxcb.so' 2>/dev/null | head -n 1)
    owner=""
    [ -n "$plugin" ] && owner=$(owner_of "$plugin")
    if [ -z "$owner" ]; then
        fail "no package of this system holds Qt's X11 platform plugin"
    elif ! echo "$names" | grep -qx "$owner"; then
        fail ".deb does not depend on $owner, which holds Qt's platform plugins"
    fi
    core=$(ldd "$scratch/deps/usr/bin/polyband-client" | awk '$1 == "libQt6Core.so.6" { print $3; exit }')
    owner=""
    [ -n "$core" ] && owner=$(owner_of "$core")
    abi=$(dpkg-query --show --showformat='${Provides}' "$owner" 2>/dev/null | tr ',' '\n' |
        sed -n 's/^[[:space:]]*\(qt6-base\(-private\)\{0,1\}-abi (= [^)]*)\).*/\1/p')
    pinned=$(echo "$2" | tr ',' '\n' | sed -n 's/^[[:space:]]*\(qt6-base\(-private\)\{0,1\}-abi .*\)/\1/p' |
        sed 's/[[:space:]]*$//')
    if ! grep -q '^set(CPACK_POLYBAND_QT_PRIVATE_ABI "ON")' "$build/CPackConfig.cmake"; then
        # Built without Qt's private headers: nothing to pin.
        [ -z "$pinned" ] || fail ".deb pins a Qt ABI ($pinned) though the build uses no private Qt code"
    elif [ -z "$abi" ]; then
        # Quoted apart: an apostrophe inside "${...:-...}" ends bash's parse.
        package=${owner:-"the Qt core library's package"}
        fail "$package provides no Qt ABI version to pin"
    elif [ "$pinned" != "$abi" ]; then
        fail ".deb does not pin the private Qt ABI: wanted $abi, found '${pinned}'"
    fi
    rm -rf "$scratch/deps"
}

echo "== cmake --install"
cmake --install "$build" --prefix "$scratch/install/usr" >/dev/null
check_root "$scratch/install" "cmake --install"

echo "== cpack -G DEB"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/deb" >/dev/null
# shellcheck disable=SC2012 # cpack's own file name
deb=$(ls "$scratch"/deb/*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
    fail "cpack built no .deb"
else
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    check_depends "$deb" "$depends"
    recommends=$(dpkg-deb -f "$deb" Recommends)
    echo "Recommends: $recommends"
    depends_names "$recommends" | grep -qx qt6-wayland ||
        fail ".deb does not recommend qt6-wayland (Qt's Wayland platform)"
    [ "$(dpkg-deb -f "$deb" Package)" = polyband-client ] || fail "package name"
    # One version everywhere: the package, the changelog's newest entry and
    # the newest release in the metainfo.
    version=$(dpkg-deb -f "$deb" Version)
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/polyband-client/changelog.gz |
        gzip -dc | head -n 1 | grep -q "^polyband-client ($version) " ||
        fail "the changelog's newest entry is not version $version"
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/metainfo/$app.metainfo.xml |
        grep -m 1 '<release ' | grep -q "version=\"$version\"" ||
        fail "the metainfo's newest release is not version $version"
    dpkg-deb -x "$deb" "$scratch/root"
    check_root "$scratch/root" ".deb"
    # Nothing but the files above: no tests, libraries or headers.
    # shellcheck disable=SC2015 # "|| true": grep finds nothing when all is well
    extra=$(cd "$scratch/root" && find . -type f | grep -v -e '^./usr/bin/polyband-' \
        -e '^./usr/share/applications/' -e '^./usr/share/metainfo/' \
        -e '^./usr/share/icons/hicolor/' -e '^./usr/share/polyband-client/' \
        -e '^./usr/share/man/man1/polyband-' -e '^./usr/share/doc/polyband-client/' || true)
    [ -z "$extra" ] || fail ".deb holds unexpected files: $extra"

    # Debian's package checker: any error or warning fails. The package ships
    # no overrides; the remaining I: tags are notes, not faults.
    echo "== lintian"
    status=0
    lintian --fail-on error,warning --tag-display-limit 0 "$deb" \
        >"$scratch/lintian.out" 2>"$scratch/lintian.err" || status=$?
    cat "$scratch/lintian.out"
    grep -v 'running with root privileges' "$scratch/lintian.err" >&2 || true
    if [ $status -eq 1 ]; then
        fail "lintian did not run"
    elif [ $status -ne 0 ] || grep -q '^[EW]: ' "$scratch/lintian.out"; then
        fail "lintian reports errors or warnings"
    fi

    # Installed for real, only where asked (a throwaway root such as the
    # release legs of tools/test-releases.sh): dpkg finds every dependency
    # in place, the installed files pass the checks above, both programs
    # start from /usr/bin, and the package is purged again.
    if [ "${POLYBAND_INSTALL_PACKAGE:-0}" = 1 ]; then
        echo "== dpkg --install"
        if [ "$(id -u)" -ne 0 ]; then
            fail "POLYBAND_INSTALL_PACKAGE=1 needs root"
        elif [ "$(dpkg-query -W -f='${db:Status-Status}' polyband-client 2>/dev/null)" = installed ]; then
            fail "polyband-client is installed on this system already; not replacing it"
        else
            installed=1
            if dpkg --install "$deb" >"$scratch/dpkg.out" 2>&1; then
                check_root "" "installed .deb"
            else
                cat "$scratch/dpkg.out"
                fail "the .deb does not install"
            fi
            dpkg --purge polyband-client >/dev/null 2>&1 || fail "dpkg --purge polyband-client"
            installed=0
        fi
    fi
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "installation and package: all checks passed"
