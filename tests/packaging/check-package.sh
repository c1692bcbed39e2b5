#!/bin/sh
# Installs the project into a scratch root in both ways a user gets it:
# `cmake --install` and the .deb that CPack builds (extracted with
# dpkg-deb). Checks that every file is in place, that the desktop entry and
# the AppStream metainfo validate, and that the package depends on the Qt 6
# runtime. Exit 77 (skipped) when a needed tool is missing.
# Usage: check-package.sh <build-dir>
set -eu
build=$(cd "$1" && pwd)
app=org.polyband.client

for tool in desktop-file-validate appstreamcli dpkg-deb dpkg-shlibdeps cpack; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is missing (tools/install-deps.sh installs it)"
        exit 77
    fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The icons come in whatever sizes resources/appicon holds.
sizes=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
sizes=$(ls "$sizes/resources/appicon" | sed -n 's/^gear-\([0-9]*\)\.png$/\1/p')
[ -n "$sizes" ] || fail "no gear-<size>.png icons found"

check_root() { # <root> <what>
    root=$1
    what=$2
    for f in usr/bin/polyband-client usr/bin/polyband-server; do
        [ -x "$root/$f" ] || fail "$what: $f missing or not executable"
    done
    for f in usr/share/applications/$app.desktop usr/share/metainfo/$app.metainfo.xml \
             usr/share/polyband-client/samples/demo.rds; do
        [ -s "$root/$f" ] || fail "$what: $f missing"
    done
    for size in $sizes; do
        icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/$app.png"
        if [ ! -s "$icon" ]; then
            fail "$what: icon ${size}x${size} missing"
        elif ! head -c 8 "$icon" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a'; then
            fail "$what: icon ${size}x${size} is not a PNG"
        fi
    done
    desktop-file-validate "$root/usr/share/applications/$app.desktop" ||
        fail "$what: desktop entry does not validate"
    appstreamcli validate --no-net --strict "$root/usr/share/metainfo/$app.metainfo.xml" ||
        fail "$what: metainfo does not validate"
    grep -q "^Exec=polyband-client$" "$root/usr/share/applications/$app.desktop" ||
        fail "$what: desktop entry does not start polyband-client"
    grep -q "^Icon=$app$" "$root/usr/share/applications/$app.desktop" ||
        fail "$what: desktop entry does not name the icon $app"
    "$root/usr/bin/polyband-server" --version >/dev/null ||
        fail "$what: installed polyband-server does not run"
}

echo "== cmake --install"
cmake --install "$build" --prefix "$scratch/install/usr" >/dev/null
check_root "$scratch/install" "cmake --install"

echo "== cpack -G DEB"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/deb" >/dev/null
deb=$(ls "$scratch"/deb/*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
    fail "cpack built no .deb"
else
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    for p in libqt6widgets6 libqt6network6 libqt6gui6 libqt6core6 qt6-qpa-plugins; do
        echo "$depends" | grep -q "\b$p\b" || fail ".deb does not depend on $p"
    done
    [ "$(dpkg-deb -f "$deb" Package)" = polyband-client ] || fail "package name"
    dpkg-deb -x "$deb" "$scratch/root"
    check_root "$scratch/root" ".deb"
    # Nothing but the files above: no tests, libraries or headers.
    extra=$(cd "$scratch/root" && find . -type f | grep -v -e '^./usr/bin/polyband-' \
        -e '^./usr/share/applications/' -e '^./usr/share/metainfo/' \
        -e '^./usr/share/icons/hicolor/' -e '^./usr/share/polyband-client/' || true)
    [ -z "$extra" ] || fail ".deb holds unexpected files: $extra"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "installation and package: all checks passed"
