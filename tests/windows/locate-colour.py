#!/usr/bin/env python3
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""Where a colour is drawn inside a window on a picture of the screen: the
middle of its pixels, as fractions of the window's width and height (what
wincheck click takes). Exit status 1 when the window shows no such pixel.

  locate-colour.py SCREEN.png LEFT TOP RIGHT BOTTOM RRGGBB
"""
import subprocess
import sys


def main():
    screen = sys.argv[1]
    left, top, right, bottom = (int(v) for v in sys.argv[2:6])
    colour = tuple(int(sys.argv[6][i:i + 2], 16) for i in (0, 2, 4))
    width, height = right - left, bottom - top
    data = subprocess.run(["convert", screen, "-crop", f"{width}x{height}+{left}+{top}",
                           "+repage", "rgb:-"], check=True, capture_output=True).stdout
    xs, ys = [], []
    for i in range(0, len(data) - 2, 3):
        if tuple(data[i:i + 3]) == colour:
            xs.append((i // 3) % width)
            ys.append((i // 3) // width)
    if not xs:
        return 1
    print(f"{(min(xs) + max(xs)) / 2 / width:.4f} {(min(ys) + max(ys)) / 2 / height:.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
