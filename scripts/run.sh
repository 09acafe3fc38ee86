#!/usr/bin/env bash
# Installs what is missing, builds the launcher and starts it: the native window when there is a
# display, the browser shell otherwise (open the printed address in a browser).
# Arguments are passed on to the launcher (for example --serve=127.0.0.1:8700 or --view graphics).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)"

args=("$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  has_serve=0
  for a in "${args[@]}"; do case "$a" in --serve|--serve=*) has_serve=1 ;; esac; done
  if [ "$has_serve" = 0 ]; then
    echo "[run] no display: starting the browser shell; open the address below in a browser" >&2
    args+=(--serve)
  fi
fi
exec build/release/torvane2-launcher "${args[@]}"
