#!/usr/bin/env bash
# Installs what a Mac lacks to build, run and test the launcher: Homebrew's packages and the
# page's npm packages. Needs Homebrew (https://brew.sh) and Apple's Command Line Tools.
# Safe to run again: it only installs what is missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

command -v brew >/dev/null || { echo "[install] Homebrew is needed: see https://brew.sh" >&2; exit 1; }
xcode-select -p >/dev/null 2>&1 || { echo "[install] run: xcode-select --install" >&2; exit 1; }

formulas=(cmake ninja pkgconf nlohmann-json libpng libdeflate cpp-httplib googletest
          google-benchmark node pngcheck)
missing=()
for f in "${formulas[@]}"; do
  brew list --formula "$f" >/dev/null 2>&1 || missing+=("$f")
done
if ((${#missing[@]})); then
  echo "[install] Homebrew: ${missing[*]}"
  brew install "${missing[@]}"
fi

cd "$root/ui"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "[install] npm packages in ui/"
  npm ci --no-audit --no-fund
fi
