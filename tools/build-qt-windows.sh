#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Qt for Windows x86-64 from Debian's own qt6-base source with
# Debian's mingw-w64, once per machine, and keeps it.
#
#   tools/build-qt-windows.sh            build it unless it is there; print its prefix
#   tools/build-qt-windows.sh --prefix   only print where it is (or would be)
#
# Only what the programs use: Core, Gui, Widgets, Network and Test, static,
# with the windows, offscreen and minimal platform plugins and the Windows
# styles; no OpenGL, D-Bus, ICU, OpenSSL, SQL or XML. The source is the very
# version of the host's Qt, whose moc, rcc and uic serve the cross build.
#
# Kept in $POLYBAND_QT_WINDOWS_DIR (default /var/cache/polyband-qt-windows
# for root, else ~/.cache/polyband-qt-windows), one directory per key: the
# Qt source version, the mingw-w64 compiler's package version and a hash of
# the configure line and the recipe's number. A build that did not finish
# leaves no prefix behind and is made anew. About 40 minutes of processor
# time (4 minutes on 15 cores); the build tree (about 1 GB) is removed
# afterwards.
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$repo/cmake/mingw-w64-x86_64.cmake

print_only=0
case "${1:-}" in
    --prefix) print_only=1 ;;
    "") ;;
    *) echo "usage: $0 [--prefix]" >&2; exit 2 ;;
esac

if [ -n "${POLYBAND_QT_WINDOWS_DIR:-}" ]; then
    dir=$POLYBAND_QT_WINDOWS_DIR
elif [ "$(id -u)" -eq 0 ]; then
    dir=/var/cache/polyband-qt-windows
else
    dir=${XDG_CACHE_HOME:-$HOME/.cache}/polyband-qt-windows
fi

# What the build needs; the host's Qt (its tools and CMake packages) comes
# with the project's own dependencies.
if [ $print_only -eq 0 ]; then
    sh "$repo/tools/install-deps.sh" g++-mingw-w64-x86-64-posix mingw-w64-tools \
        ninja-build perl python3 dpkg-dev debian-archive-keyring xz-utils
fi

# The Qt source is the version of the host's Qt core library.
qt_source_version=$(dpkg-query -W -f='${source:Version}' libqt6core6 2>/dev/null ||
    dpkg-query -W -f='${source:Version}' libqt6core6t64 2>/dev/null || true)
if [ -z "$qt_source_version" ]; then
    echo "build-qt-windows: the host's Qt (libqt6core6) is not installed" >&2
    exit 1
fi
qt_version=${qt_source_version%%+*}
mingw_version=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix 2>/dev/null || echo none)

# The configure line. Direct2D stays on: without it the windows platform
# plugin does not link. Tablet events need wintab.h, which neither the
# source nor mingw-w64 has. Debian's patches would build androiddeployqt
# for the target.
configure_options="-xplatform win32-g++ -release -static
 -nomake examples -nomake tests
 -no-opengl -no-dbus -no-icu -no-openssl -no-pkg-config
 -qt-zlib -qt-libpng -no-libjpeg -qt-pcre -qt-freetype -qt-harfbuzz -qt-doubleconversion
 -no-feature-sql -no-feature-concurrent -no-feature-xml -no-feature-printsupport
 -no-feature-vulkan -no-feature-tabletevent -no-feature-zstd -no-feature-androiddeployqt"

# Bump when a change here should make Qt anew (the toolchain file's compilers,
# say); the configure line counts by itself.
recipe=1
key_hash=$(printf '%s\n' "$recipe" "$configure_options" | sha256sum | cut -c1-12)
key="qt-$qt_source_version-mingw-$mingw_version-$key_hash"
key=$(printf '%s' "$key" | tr -c 'A-Za-z0-9._+\n-' '_')
home=$dir/$key
prefix=$home/prefix

if [ $print_only -eq 1 ] || [ -e "$home/.done" ]; then
    echo "$prefix"
    exit 0
fi

echo "build-qt-windows: building Qt $qt_version for Windows into $prefix (about 40 minutes of processor time over $(nproc) cores)" >&2
rm -rf "$home"
mkdir -p "$home"
start=$(date +%s)

# The source package, through an apt configuration of its own: deb-src
# lines for the suites the machine installs from, its own lists, nothing
# changed in the machine's apt configuration.
apt_dir=$home/apt
mkdir -p "$apt_dir/lists/partial"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
# shellcheck disable=SC2016 # apt's own placeholders, not the shell's
apt-get indextargets --format '$(ORIGIN)|$(REPO_URI)|$(RELEASE)|$(COMPONENT)' 2>/dev/null |
    awk -F'|' -v k="$keyring" '$1 == "Debian" && !seen[$2 $3 $4]++ {
        printf "deb-src [signed-by=%s] %s %s %s\n", k, $2, $3, $4 }' >"$apt_dir/sources.list"
if [ ! -s "$apt_dir/sources.list" ]; then
    echo "build-qt-windows: no Debian archive in the machine's apt configuration" >&2
    exit 1
fi
apt_options="-o Dir::Etc::SourceList=$apt_dir/sources.list -o Dir::Etc::SourceParts=/dev/null
 -o Dir::State::Lists=$apt_dir/lists -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
 -o APT::Sandbox::User=root"
# shellcheck disable=SC2086
apt-get -qq $apt_options update
mkdir -p "$home/source"
# shellcheck disable=SC2086
(cd "$home/source" && apt-get -qq $apt_options source "qt6-base=$qt_source_version" >"$home/source.log" 2>&1) || {
    echo "build-qt-windows: apt-get source qt6-base=$qt_source_version failed ($home/source.log)" >&2
    exit 1
}
src=$(find "$home/source" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
[ -x "$src/configure" ] || { echo "build-qt-windows: no source tree in $home/source" >&2; exit 1; }

# Configured and built outside the source tree, with the host's tools.
build=$home/build
mkdir -p "$build"
# Qt's own toolchain file names the one it was built with: a copy of ours
# that stays with it.
cp "$toolchain" "$home/toolchain.cmake"
host_cmake_dir=$(dirname "$(dirname "$(find /usr/lib -path '*/cmake/Qt6HostInfo/Qt6HostInfoConfig.cmake' | head -n 1)")")
echo "build-qt-windows: configuring (log: $home/configure.log)" >&2
# shellcheck disable=SC2086
(cd "$build" && "$src/configure" -prefix "$prefix" $configure_options \
    -qt-host-path /usr -- -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$home/toolchain.cmake" \
    -DQT_HOST_PATH_CMAKE_DIR="$host_cmake_dir" >"$home/configure.log" 2>&1) || {
    tail -n 30 "$home/configure.log" >&2
    echo "build-qt-windows: configure failed ($home/configure.log)" >&2
    exit 1
}
echo "build-qt-windows: building (log: $home/build.log)" >&2
(cd "$build" && cmake --build . --parallel "$(nproc)" >"$home/build.log" 2>&1 &&
    cmake --install . >"$home/install.log" 2>&1) || {
    tail -n 30 "$home/build.log" >&2
    echo "build-qt-windows: build failed ($home/build.log)" >&2
    exit 1
}

# The licence texts the Windows packages carry for this Qt: Debian's
# copyright file of the source (every part and its licence, the bundled
# third-party code included) and the licence texts themselves.
mkdir -p "$prefix/licenses/qt"
cp "$src/debian/copyright" "$prefix/licenses/qt/copyright"
for f in "$src"/LICENSE.* "$src"/LICENSES/*; do
    [ -f "$f" ] && cp "$f" "$prefix/licenses/qt/"
done
printf '%s\n' "$qt_source_version" >"$prefix/licenses/qt/debian-source-version"

rm -rf "$build" "$home/source"
touch "$home/.done"
echo "build-qt-windows: done in $(( $(date +%s) - start )) s" >&2
echo "$prefix"
