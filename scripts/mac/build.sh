#!/usr/bin/env bash
# Builds the launcher, its tests and "Torvane 2 Launcher.app" (signed ad hoc) in build/debug, or
# the preset given; further arguments go to the configure (-DTOR_TESTS=OFF, say).
#   scripts/mac/build.sh [PRESET [-DNAME=VALUE ...]]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
preset="${1:-debug}"
cmake --preset "$preset" "${@:2}"
cmake --build --preset "$preset" -j "$(sysctl -n hw.ncpu 2>/dev/null || nproc)"
echo "[build] $root/build/$preset/Torvane 2 Launcher.app"
