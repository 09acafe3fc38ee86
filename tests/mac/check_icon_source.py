#!/usr/bin/env python3
"""The bundle tool with a packager's icon (TOR_APP_ICON_PNG): a square PNG becomes every member of
icon.icns at its size, scaled down and up without changing a flat colour or its transparency; a
PNG that is not square is refused with a message.

  check_icon_source.py TOOL
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_bundle import check_icns, fail  # noqa: E402

COLOUR = (200, 40, 10, 128)  # half transparent: scaling must not darken it


def png(width, height, rgba):
    raw = b"".join(b"\0" + bytes(rgba) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def rgba_pixels(data):
    """The pixels of an 8-bit RGBA, non-interlaced PNG (what the launcher's encoder writes)."""
    width, height, depth, kind, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    if (depth, kind, interlace) != (8, 6, 0):
        fail(f"not an 8-bit RGBA PNG: depth {depth}, colour type {kind}, interlace {interlace}")
    at, idat = 8, b""
    while at < len(data):
        length, name = struct.unpack(">I4s", data[at:at + 8])
        if name == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        f, cur = line[0], bytearray(line[1:])
        for i in range(stride):
            a = cur[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if f == 1:
                cur[i] = (cur[i] + a) & 255
            elif f == 2:
                cur[i] = (cur[i] + b) & 255
            elif f == 3:
                cur[i] = (cur[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                cur[i] = (cur[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(cur)
        prev = cur
    return [tuple(row[i:i + 4]) for row in rows for i in range(0, stride, 4)]


def main(tool):
    with tempfile.TemporaryDirectory() as work:
        square = os.path.join(work, "square.png")
        with open(square, "wb") as f:
            f.write(png(300, 300, COLOUR))
        contents = os.path.join(work, "Contents")
        run = subprocess.run([tool, contents, "11.0", square], capture_output=True, text=True)
        if run.returncode != 0:
            fail("the tool refused a square PNG: " + run.stderr)
        members = check_icns(os.path.join(contents, "Resources", "icon.icns"))
        for kind in ("icp4", "ic08", "ic10"):  # scaled down by 18.75, unchanged-ish, scaled up
            colours = set(rgba_pixels(members[kind]))
            if colours != {COLOUR}:
                fail(f"{kind} has the colours {sorted(colours)[:4]}, expected only {COLOUR}")

        wide = os.path.join(work, "wide.png")
        with open(wide, "wb") as f:
            f.write(png(30, 20, COLOUR))
        run = subprocess.run([tool, os.path.join(work, "Wide"), "11.0", wide], capture_output=True, text=True)
        if run.returncode == 0 or "must be a square PNG (it is 30x20)" not in run.stderr:
            fail(f"a 30x20 PNG: exit {run.returncode}, {run.stderr!r}")
    print("icon source ok")


if __name__ == "__main__":
    main(sys.argv[1])
