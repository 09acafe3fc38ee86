#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ unit and integration tests, the
# native window under a virtual display, the page in Chromium, a type check of the page script,
# the page's unit tests (Vitest, through ctest) and a short run of every fuzz harness. Screenshots
# of the home view (browser and native window) are left in build/debug/artifacts/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

jobs="$(nproc 2>/dev/null || echo 2)"
cmake --preset debug
cmake --build --preset debug -j "$jobs"
(cd ui && ./node_modules/.bin/tsc --noEmit)
ctest --preset debug -j "$jobs"

if [ -x scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh "${TOR_FUZZ_SECONDS:-5}"
fi
echo "all tests passed"
