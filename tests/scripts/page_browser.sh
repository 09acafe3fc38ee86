#!/usr/bin/env bash
# The page in a real browser (Chromium driven by Playwright) against the browser shell.
set -euo pipefail
launcher="$1"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
[ -x /usr/bin/chromium ] || { echo "chromium is not installed"; exit 1; }
cd "$root/ui"
TOR_LAUNCHER="$launcher" node --test tests/
