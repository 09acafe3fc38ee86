#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test a Mac can run: the C++ unit and integration
# tests (stand-ins only for the game, the port and Steam), the bundle's layout, icon, signature and
# linked libraries, the page's type check and unit tests, and the headless modes of the bundled
# launcher. The native window under Xvfb, the page in Chromium and the libc++ compile of every
# source (the Mac build is that check) are Linux checks and are left out.
# TOR_STANDINS=1 makes the test build find its tools by name on PATH and disc images under
# TOR_VOLUMES, as on Linux, so the stand-ins answer instead of the real hdiutil, open and osascript.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
[ "${TOR_SKIP_INSTALL:-}" = 1 ] || bash "$here/install-deps.sh"
bash "$here/build.sh" debug
cd "$root"
(cd ui && ./node_modules/.bin/tsc --noEmit)
TOR_STANDINS=1 ctest --preset debug -j "$(sysctl -n hw.ncpu 2>/dev/null || nproc)" \
  --output-on-failure -E '^(script\.window|page\.browser)'
bash "$here/headless.sh" "$root/build/debug"
echo "all Mac tests passed"
