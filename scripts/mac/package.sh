#!/usr/bin/env bash
# Builds the release bundle a player downloads, checks that it runs on a Mac without Homebrew and
# packs it: build/release/Torvane-2-Launcher-macOS.zip and its SHA-256 (….zip.sha256). The checks:
# every library the programs name is part of macOS or inside the bundle (otool -L), every program
# and linked archive is built for the bundle's oldest macOS (otool -l), the signature holds
# (codesign --verify --deep --strict), and the bundle unpacked from the zip is still signed and
# executable.
#
# Signing: with TOR_SIGN_IDENTITY (a "Developer ID Application: …" identity in the keychain) the
# bundle is signed with it, the hardened runtime and a timestamp; with TOR_NOTARY_APPLE_ID,
# TOR_NOTARY_TEAM_ID and TOR_NOTARY_PASSWORD (an app-specific password) as well, it is sent to
# Apple's notary service, and the ticket is stapled to the bundle before the final zip is made.
# Without an identity the bundle stays signed ad hoc.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
target="${TOR_MACOS_TARGET:-11.0}"
# Only what ships: no tests, no benchmarks.
bash "$here/build.sh" release -DTOR_TESTS=OFF -DTOR_BENCH=OFF
app="$root/build/release/Torvane 2 Launcher.app"
zip="$root/build/release/Torvane-2-Launcher-macOS.zip"

archives=()
for name in TOR_PNG_ARCHIVE TOR_DEFLATE_ARCHIVE; do
  value="$(sed -n "s/^$name:FILEPATH=//p" "$root/build/release/CMakeCache.txt")"
  [ -n "$value" ] && archives+=(--archive "$value")
done
python3 "$here/check-linked.py" "$app" --min-macos "$target" ${archives[@]+"${archives[@]}"}

identity="${TOR_SIGN_IDENTITY:-}"
if [ -n "$identity" ]; then
  echo "[package] signing with $identity"
  bash "$here/sign.sh" "$app" "$identity"
else
  echo "[package] no TOR_SIGN_IDENTITY: the bundle stays signed ad hoc"
fi
codesign --verify --deep --strict --verbose=2 "$app"

# ditto keeps what a zip made by an upload step loses: the executable bit, links and the
# signature's extended attributes.
pack() {
  rm -f "$zip"
  ditto -c -k --keepParent "$app" "$zip"
}
pack
if [ -n "$identity" ] && [ -n "${TOR_NOTARY_APPLE_ID:-}" ] && [ -n "${TOR_NOTARY_TEAM_ID:-}" ] \
    && [ -n "${TOR_NOTARY_PASSWORD:-}" ]; then
  echo "[package] notarising"
  xcrun notarytool submit "$zip" --apple-id "$TOR_NOTARY_APPLE_ID" --team-id "$TOR_NOTARY_TEAM_ID" \
    --password "$TOR_NOTARY_PASSWORD" --wait
  xcrun stapler staple "$app"
  xcrun stapler validate "$app"
  spctl --assess --type execute --verbose "$app"
  pack  # the zip a player gets carries the stapled ticket
elif [ -n "$identity" ]; then
  echo "[package] no notary credentials: signed, not notarised"
fi

unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
ditto -x -k "$zip" "$unpacked"
exe="$unpacked/Torvane 2 Launcher.app/Contents/MacOS/torvane2-launcher"
[ -x "$exe" ] || { echo "FAIL: the unpacked launcher is not executable"; exit 1; }
codesign --verify --deep --strict "$unpacked/Torvane 2 Launcher.app"
# The unpacked bundle answers like the built one (another program starting it, empty home).
bash "$here/headless.sh" "$unpacked"
(cd "$(dirname "$zip")" && shasum -a 256 "$(basename "$zip")" > "$(basename "$zip").sha256")
echo "[package] $zip"
cat "$zip.sha256"
