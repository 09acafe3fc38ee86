#!/usr/bin/env bash
# The page in a real browser (Chromium driven by Playwright) against the browser shell, in sandbox
# homes laid out by torvane_sandbox. Screenshots go to <build>/artifacts/. A second argument names
# one file of tests to run; without it every file runs.
set -euo pipefail
launcher="$1"
tests="${2:-tests/}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "$(dirname "$launcher")" && pwd)"
[ -x /usr/bin/chromium ] || { echo "chromium is not installed"; exit 1; }
cd "$root/ui"
TOR_LAUNCHER="$launcher" TOR_SANDBOX="$build/tests/torvane_sandbox" TOR_ARTIFACTS="$build/artifacts" \
  node --test "$tests"
