#!/usr/bin/env bash
# The headless modes of the bundled launcher, started the way another program starts them
# (RECOMPLAUNCHER=1), in an empty home: each must end with its documented exit code and message
# instead of opening a window or crashing.
#   scripts/mac/headless.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/debug}"
exe="$build/Torvane 2 Launcher.app/Contents/MacOS/torvane2-launcher"
[ -x "$exe" ] || { echo "no bundled launcher at $exe: build first"; exit 1; }
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

check() {
  local expected="$1" words="$2"
  shift 2
  local code=0
  HOME="$home" RECOMPLAUNCHER=1 "$exe" "$@" >"$home/out" 2>&1 || code=$?
  if [ "$code" != "$expected" ] || ! grep -qF "$words" "$home/out"; then
    cat "$home/out"
    echo "FAIL: $* ended with $code (expected $expected and \"$words\")"
    exit 1
  fi
  echo "ok: $* -> $code"
}
check 40 "No copy of the game given" --prepare
check 45 "no port folder" --play
check 47 "no online ID set" --play-online
