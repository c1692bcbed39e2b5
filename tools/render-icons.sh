#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders every picture under resources/ from its SVG source in
# resources/svg/; `make icons` runs it, and the output is committed, so a
# build needs none of the tools used here:
#   icons/<name>.png      from svg/<name>.svg at the size the SVG gives
#   icons/<name>@2x.png   the same at twice that size, @3x at three times
#   appicon/gear-N.png    from svg/gear.svg, N = 16 ... 256
#   polyband.ico          the gear as the Windows icon: 256 colours at
#                         48, 32, 24 and 16 pixels, RGBA at 256 ... 16
# Tools: rsvg-convert (librsvg2-bin), convert (imagemagick), icotool (icoutils).
#
#   tools/render-icons.sh [RESOURCES-DIRECTORY]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
res=${1:-$root/resources}
svg=$res/svg

for tool in rsvg-convert convert icotool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "render-icons: '$tool' not found (Debian packages librsvg2-bin, imagemagick, icoutils)" >&2
        exit 1
    fi
done

# The resource collection and the gear want 8-bit RGBA (PNG colour type 6);
# rsvg-convert writes that, and this makes sure it stays so.
check_rgba() {
    # Bytes 24 and 25 of a PNG are the bit depth and colour type of IHDR.
    if [ "$(od -An -tu1 -j24 -N2 "$1" | tr -s ' ')" != " 8 6" ]; then
        echo "render-icons: $1 is not an 8-bit RGBA PNG" >&2
        exit 1
    fi
}

render() { # <svg> <png> [size]
    if [ $# -eq 3 ]; then
        rsvg-convert -w "$3" -h "$3" -o "$2" "$1"
    else
        rsvg-convert -o "$2" "$1"
    fi
    check_rgba "$2"
}

# At twice and three times the SVG's size, for screens scaled by 2 or 3
# (or 1.5 and 2.5, rounded up): Qt takes name@2x.png or name@3x.png beside
# name.png by itself.
render_zoomed() { # <svg> <png> <factor>
    rsvg-convert -z "$3" -o "$2" "$1"
    check_rgba "$2"
}

mkdir -p "$res/icons" "$res/appicon"
for name in close 16velmora connect up 16stop velmora antenna 16play add delete \
            down edit find help new; do
    render "$svg/$name.svg" "$res/icons/$name.png"
    render_zoomed "$svg/$name.svg" "$res/icons/$name@2x.png" 2
    render_zoomed "$svg/$name.svg" "$res/icons/$name@3x.png" 3
done

for size in 16 22 24 32 48 64 128 256; do
    render "$svg/gear.svg" "$res/appicon/gear-$size.png" "$size"
done

# The 256-colour images have no partial transparency: a pixel is opaque
# where the gear covers at least half of it, and black under the mask. At
# most 255 colours besides that black, without dithering.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 48 32 24 16; do
    convert "$res/appicon/gear-$size.png" -channel A -threshold 50% +channel \
        -background black -alpha background +dither -colors 255 "PNG32:$work/gear-$size.png"
done
icotool -c -o "$res/polyband.ico" \
    -b 8 "$work/gear-48.png" "$work/gear-32.png" "$work/gear-24.png" "$work/gear-16.png" \
    -b 32 "$res/appicon/gear-256.png" "$res/appicon/gear-48.png" "$res/appicon/gear-32.png" \
          "$res/appicon/gear-24.png" "$res/appicon/gear-16.png"
echo "render-icons: rendered into $res"
