#!/usr/bin/env bash
# Installs what is missing, builds the launcher and starts it: the native window when there is a
# display, the browser shell otherwise (open the printed address in a browser).
# Arguments are passed on to the launcher (for example --serve=127.0.0.1:8700 or --view graphics).
#
# --demo (first argument): the whole road from disc to game, offline. A sandbox HOME in build/demo
# gets the stand-in port (to install from), the sample disc (build/demo/disc and the image
# build/demo/Torvane2.iso) and the stand-ins for the macOS programs first on PATH. The sandbox is
# kept between runs; remove build/demo to start again from a bare machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

demo=0
if [ "${1:-}" = "--demo" ]; then demo=1; shift; fi

bash scripts/install-deps.sh
cmake --preset release >/dev/null
targets=(torvane2-launcher)
[ "$demo" = 1 ] && targets+=(torvane_sandbox)
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"

args=("$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  has_serve=0
  for a in "${args[@]}"; do case "$a" in --serve|--serve=*) has_serve=1 ;; esac; done
  if [ "$has_serve" = 0 ]; then
    echo "[run] no display: starting the browser shell; open the address below in a browser" >&2
    args+=(--serve)
  fi
fi

if [ "$demo" = 1 ]; then
  sandbox="$root/build/demo"
  if [ ! -f "$sandbox/env" ]; then
    rm -rf "$sandbox"
    mkdir -p "$sandbox"
    build/release/tests/torvane_sandbox "$sandbox" > "$sandbox/env.partial"
    mv "$sandbox/env.partial" "$sandbox/env"
  fi
  while IFS='=' read -r name value; do export "$name=$value"; done < "$sandbox/env"
  echo "[run] demo sandbox: HOME=$HOME; sample disc image: $TOR_SAMPLE_IMAGE" >&2
fi
exec build/release/torvane2-launcher "${args[@]}"
