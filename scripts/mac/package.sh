#!/usr/bin/env bash
# Builds the release bundle a player downloads, checks that it runs on a Mac without Homebrew and
# packs it: build/release/Torvane-2-Launcher-macOS.zip. The checks: every library the programs
# name is part of macOS or inside the bundle (otool -L), the ad hoc signature holds
# (codesign --verify --deep --strict), and the bundle unpacked from the zip is still signed and
# executable.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
# Only what ships: no tests, no benchmarks.
bash "$here/build.sh" release -DTOR_TESTS=OFF -DTOR_BENCH=OFF
app="$root/build/release/Torvane 2 Launcher.app"
zip="$root/build/release/Torvane-2-Launcher-macOS.zip"

python3 "$here/check-linked.py" "$app"
codesign --verify --deep --strict --verbose=2 "$app"

# ditto keeps what a zip made by an upload step loses: the executable bit, links and the
# signature's extended attributes.
rm -f "$zip"
ditto -c -k --keepParent "$app" "$zip"
unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
ditto -x -k "$zip" "$unpacked"
exe="$unpacked/Torvane 2 Launcher.app/Contents/MacOS/torvane2-launcher"
[ -x "$exe" ] || { echo "FAIL: the unpacked launcher is not executable"; exit 1; }
codesign --verify --deep --strict "$unpacked/Torvane 2 Launcher.app"
# The unpacked bundle answers like the built one (another program starting it, empty home).
bash "$here/headless.sh" "$unpacked"
echo "[package] $zip"
