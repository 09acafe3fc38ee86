#!/usr/bin/env python3
"""The application bundle as macOS reads it: Info.plist through Python's plistlib, the executable in
place, and icon.icns through peers: pngcheck must find every member a valid PNG; on Linux
icns2png (Debian's icnsutils) must list every member with its length and extract the pictures it
can decode (its library knows ic08, ic09 and ic10 only); on a Mac, Apple's iconutil must turn the
file into an icon set with every picture at its size, the signature must hold
(codesign --verify --deep --strict) and the programs must need nothing outside the bundle and
macOS (scripts/mac/check-linked.py).

  check_bundle.py BUNDLE VERSION MIN_MACOS
"""
import os
import plistlib
import re
import struct
import subprocess
import sys
import tempfile

# Member type -> side in pixels.
MEMBERS = {"icp4": 16, "icp5": 32, "icp6": 64, "ic07": 128, "ic08": 256, "ic09": 512,
           "ic10": 1024, "ic11": 32, "ic12": 64, "ic13": 256, "ic14": 512}


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def check_with_icns2png(icns, members):
    """The peer on Linux: icns2png lists the members it walked and extracts what it decodes."""
    listing = subprocess.run(["icns2png", "-l", icns], capture_output=True, text=True)
    if listing.returncode != 0:
        fail("icns2png -l: " + listing.stdout + listing.stderr)
    listed = listing.stdout
    for kind, png in members.items():
        if not re.search(rf"'{kind}' .*\b{len(png)}\b", listed):
            fail(f"icns2png does not list {kind} of {len(png)} bytes:\n{listed}")
    with tempfile.TemporaryDirectory() as out:
        extract = subprocess.run(["icns2png", "-x", "-o", out, icns], capture_output=True, text=True)
        if extract.returncode != 0:
            fail("icns2png -x: " + extract.stdout + extract.stderr)
        sides = set()
        for name in os.listdir(out):
            with open(os.path.join(out, name), "rb") as f:
                size = png_size(f.read(24))
            if not size or size[0] != size[1]:
                fail(f"icns2png wrote {name}, not a square PNG")
            sides.add(size[0])
        if sides != {256, 512, 1024}:
            fail(f"icns2png extracted the sides {sorted(sides)}")


def check_with_iconutil(icns):
    """Apple's own reader: the icon set it writes names each picture by points and scale."""
    with tempfile.TemporaryDirectory() as out:
        iconset = os.path.join(out, "icon.iconset")
        run = subprocess.run(["iconutil", "-c", "iconset", "-o", iconset, icns],
                             capture_output=True, text=True)
        if run.returncode != 0:
            fail("iconutil: " + run.stdout + run.stderr)
        for points in (16, 32, 128, 256, 512):
            for scale, suffix in ((1, ""), (2, "@2x")):
                name = f"icon_{points}x{points}{suffix}.png"
                path = os.path.join(iconset, name)
                if not os.path.isfile(path):
                    fail(f"iconutil wrote no {name}")
                with open(path, "rb") as f:
                    if png_size(f.read(24)) != (points * scale, points * scale):
                        fail(f"iconutil's {name} is not {points * scale} pixels")


def check_icns(icns):
    """Every member present in order, each a valid PNG of its size, and the peer agrees."""
    with open(icns, "rb") as f:
        data = f.read()
    # Our own walk of the container: magic, total length, members in the order written.
    if data[:4] != b"icns" or struct.unpack(">I", data[4:8])[0] != len(data):
        fail("icon.icns: bad header")
    at, members = 8, {}
    while at < len(data):
        kind, length = data[at:at + 4].decode("ascii"), struct.unpack(">I", data[at + 4:at + 8])[0]
        side = MEMBERS.get(kind)
        if side is None or png_size(data[at + 8:at + length]) != (side, side):
            fail(f"icon.icns: member {kind} is not a {side}-pixel PNG")
        members[kind] = data[at + 8:at + length]
        at += length
    if list(members) != list(MEMBERS):
        fail(f"icon.icns members {list(members)}")
    with tempfile.TemporaryDirectory() as out:
        for kind, png in members.items():
            path = os.path.join(out, kind + ".png")
            with open(path, "wb") as f:
                f.write(png)
            check = subprocess.run(["pngcheck", "-q", path], capture_output=True, text=True)
            if check.returncode != 0:
                fail(f"pngcheck {kind}: {check.stdout}{check.stderr}")

    if sys.platform == "darwin":
        check_with_iconutil(icns)
    else:
        check_with_icns2png(icns, members)
    return members


def check_on_mac(bundle):
    here = os.path.dirname(os.path.abspath(__file__))
    linked = subprocess.run([sys.executable, os.path.join(here, "..", "..", "scripts", "mac",
                                                          "check-linked.py"), bundle],
                            capture_output=True, text=True)
    if linked.returncode != 0:
        fail(linked.stdout + linked.stderr)
    sign = subprocess.run(["codesign", "--verify", "--deep", "--strict", "--verbose=2", bundle],
                          capture_output=True, text=True)
    if sign.returncode != 0:
        fail("codesign --verify: " + sign.stdout + sign.stderr)


def main(bundle, version, min_macos):
    contents = os.path.join(bundle, "Contents")
    with open(os.path.join(contents, "Info.plist"), "rb") as f:
        info = plistlib.load(f)
    expected = {
        "CFBundleExecutable": "torvane2-launcher",
        "CFBundleIdentifier": "io.github.torvane-recomp.launcher",
        "CFBundleName": "Torvane 2 Launcher",
        "CFBundlePackageType": "APPL",
        "CFBundleShortVersionString": version,
        "CFBundleVersion": version,
        "CFBundleIconFile": "icon",
        "LSMinimumSystemVersion": min_macos,
        "NSHighResolutionCapable": True,
    }
    for key, value in expected.items():
        if info.get(key) != value:
            fail(f"Info.plist {key} is {info.get(key)!r}, expected {value!r}")
    # Without it macOS refuses the Apple event that asks Steam to quit.
    # and, for each protected place the launcher may read, the reason macOS shows the player.
    for key in ("NSAppleEventsUsageDescription", "NSDesktopFolderUsageDescription",
                "NSDocumentsFolderUsageDescription", "NSDownloadsFolderUsageDescription",
                "NSRemovableVolumesUsageDescription"):
        text = str(info.get(key, "")).strip()
        if not text.startswith("Torvane 2 Launcher ") or not text.endswith("."):
            fail(f"Info.plist {key} is {text!r}: it must say in a sentence why the launcher asks")

    exe = os.path.join(contents, "MacOS", info["CFBundleExecutable"])
    if not os.path.isfile(exe) or not os.access(exe, os.X_OK):
        fail(f"{exe} is not an executable file")

    icns = os.path.join(contents, "Resources", info["CFBundleIconFile"] + ".icns")
    check_icns(icns)
    if sys.platform == "darwin":
        check_on_mac(bundle)
    print("bundle ok:", bundle)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
