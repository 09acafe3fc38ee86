#!/usr/bin/env bash
# Builds the launcher, its tests and "Torvane 2 Launcher.app" (signed ad hoc) in build/debug, or
# the preset given; further arguments go to the configure (-DTOR_TESTS=OFF, say).
#   scripts/mac/build.sh [PRESET [-DNAME=VALUE ...]]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
preset="${1:-debug}"
# On a Mac, the static libraries go in built for the bundle's oldest macOS (static-libs.sh).
static=()
if [ "$(uname)" = Darwin ]; then
  chosen="$(bash "$root/scripts/mac/static-libs.sh" "${TOR_MACOS_TARGET:-11.0}" "$root/build/static-libs")"
  while IFS= read -r arg; do [ -n "$arg" ] && static+=("$arg"); done <<<"$chosen"
fi
cmake --preset "$preset" ${static[@]+"${static[@]}"} "${@:2}"
cmake --build --preset "$preset" -j "$(sysctl -n hw.ncpu 2>/dev/null || nproc)"
echo "[build] $root/build/$preset/Torvane 2 Launcher.app"
