#!/usr/bin/env python3
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""The Windows resources of the built programs, read from the .exe files
with wrestool (Debian package icoutils):

- IDI_ICON1, an icon group of nine images: 8 bits per pixel at 48, 32, 24
  and 16 pixels, 32 bits with alpha at 256, 48, 32, 24 and 16; every image
  an uncompressed bitmap (the 256-pixel one too, not PNG), each the very
  image of the icon file of the sources, whose pictures tst_resources checks;
- an application manifest (resource 1 of type 24) that names Windows 10
  and 11, per-monitor DPI awareness, the common controls version 6 and the
  program's own version, and asks for no elevation;
- the version information (type 16).

  check-resources.py SOURCE-DIR PROGRAM.exe...
"""
import os
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

EXPECTED_IMAGES = sorted([(48, 8), (32, 8), (24, 8), (16, 8),
                          (256, 32), (48, 32), (32, 32), (24, 32), (16, 32)])
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"

failures = []


def fail(program, what):
    failures.append(f"{os.path.basename(program)}: {what}")


def wrestool(*arguments):
    return subprocess.run(["wrestool", *arguments], check=True, capture_output=True).stdout


def resources(program):
    """(type, name) of every resource, as wrestool lists them."""
    found = []
    for line in wrestool("--list", program).decode().splitlines():
        fields = dict(f.split("=", 1) for f in line.split() if f.startswith("--") and "=" in f)
        found.append((fields.get("--type", "").strip("'"), fields.get("--name", "").strip("'")))
    return found


def check_icon(program, source_ico, listing):
    if ("14", "IDI_ICON1") not in listing:
        fail(program, "no icon group IDI_ICON1")
        return
    group = wrestool("--extract", "--raw", "--type=14", "--name=IDI_ICON1", program)
    reserved, kind, count = struct.unpack_from("<HHH", group)
    if reserved != 0 or kind != 1:
        fail(program, "IDI_ICON1 is not an icon group")
        return
    _, _, source_count = struct.unpack_from("<HHH", source_ico)
    if count != source_count:
        fail(program, f"IDI_ICON1 has {count} images, resources/polyband.ico {source_count}")
    images = []
    for i in range(count):
        entry = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        width, height, colours, _, planes, bits, size, ident = entry
        width = width or 256
        height = height or 256
        data = wrestool("--extract", "--raw", "--type=3", f"--name={ident}", program)
        # The same picture as in the icon file of the sources, in the same place.
        if i < source_count:
            source_entry = struct.unpack_from("<BBBBHHII", source_ico, 6 + 16 * i)
            offset = source_entry[7]
            if entry[:7] != source_entry[:7] or data != source_ico[offset:offset + source_entry[6]]:
                fail(program, f"image {i + 1} of IDI_ICON1 ({width} px, {bits} bits) is not "
                              "the one of resources/polyband.ico")
        if len(data) != size:
            fail(program, f"icon {ident}: {len(data)} bytes, the group says {size}")
        if data.startswith(b"\x89PNG"):
            fail(program, f"the {width}-pixel image at {bits} bits is PNG, not a bitmap")
            continue
        header_size, dib_width, dib_height, _, dib_bits, compression = struct.unpack_from(
            "<IiiHHI", data)
        if header_size != 40 or dib_width != width or dib_height != 2 * height \
                or dib_bits != bits or compression != 0:
            fail(program, f"the {width}-pixel image at {bits} bits is no plain bitmap "
                          f"({header_size}, {dib_width}x{dib_height}, {dib_bits} bits, "
                          f"compression {compression})")
        images.append((width, bits))
    if sorted(images) != EXPECTED_IMAGES:
        fail(program, f"IDI_ICON1 holds {sorted(images)}, not {EXPECTED_IMAGES}")


def check_manifest(program, version, listing):
    if ("24", "1") not in listing:
        fail(program, "no application manifest (resource 1 of type 24)")
        return
    text = wrestool("--extract", "--raw", "--type=24", "--name=1", program)
    try:
        root = ET.fromstring(text)
    except ET.ParseError as error:
        fail(program, f"the manifest is not XML: {error}")
        return

    def anywhere(local):
        return [e for e in root.iter() if e.tag.rsplit("}", 1)[-1] == local]

    identity = [e for e in anywhere("assemblyIdentity")
                if e.get("type") == "win32" and "Common-Controls" not in (e.get("name") or "")]
    if not identity or identity[0].get("version") != version:
        fail(program, f"the manifest does not name version {version}")
    if WINDOWS_10 not in [e.get("Id") for e in anywhere("supportedOS")]:
        fail(program, "the manifest does not name Windows 10 and 11")
    awareness = [e.text or "" for e in anywhere("dpiAwareness")]
    if not awareness or not awareness[0].replace(" ", "").split(",")[0].lower() == "permonitorv2":
        fail(program, f"the manifest asks for no per-monitor DPI awareness ({awareness})")
    if not any(e.get("name") == "Microsoft.Windows.Common-Controls" and e.get("version") == "6.0.0.0"
               for e in anywhere("assemblyIdentity")):
        fail(program, "the manifest does not ask for the common controls version 6")
    levels = [e.get("level") for e in anywhere("requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        fail(program, f"the manifest asks for the execution level {levels}, not asInvoker")


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    if shutil.which("wrestool") is None:
        print("SKIP: wrestool not found (Debian package icoutils)")
        return 77
    source, programs = sys.argv[1], sys.argv[2:]
    with open(os.path.join(source, "resources", "polyband.ico"), "rb") as f:
        source_ico = f.read()
    version = None
    with open(os.path.join(source, "CMakeLists.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("project(") and " VERSION " in line:
                version = line.split(" VERSION ")[1].split()[0]
    parts = (version.split(".") + ["0", "0", "0"])[:4]
    version = ".".join(parts)
    for program in programs:
        listing = resources(program)
        check_icon(program, source_ico, listing)
        check_manifest(program, version, listing)
        if not any(t == "16" for t, _ in listing):
            fail(program, "no version information (type 16)")
        print(f"{os.path.basename(program)}: {len(listing)} resources read")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
