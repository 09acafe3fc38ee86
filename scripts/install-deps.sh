#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test the launcher.
# Safe to run again: it only installs what is missing.
set -euo pipefail

root_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

debian_packages=(
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev libc++-14-dev libc++abi-14-dev
  libwebkit2gtk-4.1-dev nlohmann-json3-dev libpng-dev zlib1g-dev libdeflate-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev
  zsh xvfb xauth x11-utils chromium curl python3 zip unzip xorriso pngcheck imagemagick
  libarchive-tools icnsutils xdotool dbus-daemon
)
# Node.js may come from elsewhere (it then brings its own npm, which conflicts with Debian's).
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  debian_packages+=(nodejs npm)
fi

missing=()
for p in "${debian_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "[install] Debian packages: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page's npm packages (esbuild, TypeScript, the font, the test tools).
if [ -f "$root_dir/ui/package.json" ]; then
  cd "$root_dir/ui"
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ] \
     || [ package.json -nt node_modules/.package-lock.json ]; then
    echo "[install] npm packages in ui/"
    if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi
  fi
fi
