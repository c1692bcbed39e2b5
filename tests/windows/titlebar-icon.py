#!/usr/bin/env python3
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""Whether a picture of the screen shows an icon at the left end of a
window's title bar: somewhere in the first 48 x 32 pixels of the window
every fully opaque pixel of the icon is there, within a small tolerance.

  titlebar-icon.py SCREEN.png ICON.png WINDOW-LEFT WINDOW-TOP

Reads the pictures through ImageMagick's convert; exit status 0 when found.
"""
import subprocess
import sys

WIDTH, HEIGHT, TOLERANCE = 48, 32, 12


def pam(path, crop=None):
    """Width, height, channels and pixel rows of a picture, via convert."""
    arguments = ["convert", path]
    if crop:
        arguments += ["-crop", crop, "+repage"]
    data = subprocess.run(arguments + ["pam:-"], check=True, capture_output=True).stdout
    header, _, body = data.partition(b"ENDHDR\n")
    fields = dict(line.split(b" ", 1) for line in header.splitlines()[1:] if b" " in line)
    width, height, depth = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"])
    rows = [[tuple(body[(y * width + x) * depth:(y * width + x + 1) * depth])
             for x in range(width)] for y in range(height)]
    return width, height, depth, rows


def main():
    screen, icon, left, top = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    sw, sh, _, area = pam(screen, f"{WIDTH}x{HEIGHT}+{max(left, 0)}+{max(top, 0)}")
    iw, ih, depth, picture = pam(icon)
    opaque = [(x, y, picture[y][x][:3]) for y in range(ih) for x in range(iw)
              if depth == 4 and picture[y][x][3] == 255]
    best = 0.0
    for oy in range(sh - ih + 1):
        for ox in range(sw - iw + 1):
            hits = sum(1 for x, y, colour in opaque
                       if all(abs(a - b) <= TOLERANCE for a, b in zip(area[oy + y][ox + x][:3], colour)))
            best = max(best, hits / len(opaque))
    print(f"best match of the icon's opaque pixels in the title bar: {best:.0%}")
    return 0 if best >= 0.9 else 1


if __name__ == "__main__":
    sys.exit(main())
