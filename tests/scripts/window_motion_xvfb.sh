#!/usr/bin/env bash
# The native window follows the desktop's own motion setting: with GTK's animations off
# (gtk-enable-animations=false in the GTK settings file) the web view matches
# prefers-reduced-motion and the page's transitions last 0 s; with them on, the page moves as
# usual. The page reports what it sees through an uncaught error, which reaches standard error by
# frontend_log.
set -euo pipefail
launcher="$1"
command -v Xvfb >/dev/null || { echo "Xvfb is not installed"; exit 1; }

source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/support/xvfb.sh"

build="$(cd "$(dirname "$launcher")" && pwd)"
report="setTimeout(() => { throw new Error('motion ' + matchMedia('(prefers-reduced-motion: reduce)').matches + ' ' + getComputedStyle(document.getElementById('save-state')).transitionDuration); })"

# Runs the window with GTK's animations on or off; `saw` is what the page saw ("true 0s"). It runs
# in this shell, so the cleanup ends a window left running by a failure.
seen() {
  local animations="$1" run="$work/$1"
  mkdir -p "$run/xdg/gtk-3.0"
  printf '[Settings]\ngtk-enable-animations=%s\n' "$animations" >"$run/xdg/gtk-3.0/settings.ini"
  local sandbox_env=()
  while IFS= read -r line; do sandbox_env+=("$line"); done < <("$build/tests/torvane_sandbox" "$run/sandbox")
  [ "${#sandbox_env[@]}" -gt 0 ] || { echo "the sandbox could not be laid out" >&2; exit 1; }
  env "${sandbox_env[@]}" XDG_CONFIG_HOME="$run/xdg" DISPLAY="$display" TOR_TEST_PAGE_SCRIPT="$report" \
    "$launcher" 2>"$run/launcher.err" &
  app_pid=$!
  local line=""
  for _ in $(seq 300); do
    line="$(grep -m1 -o 'motion [a-z]* [0-9.]*s' "$run/launcher.err" || true)"
    [ -n "$line" ] && break
    kill -0 "$app_pid" 2>/dev/null || { cat "$run/launcher.err" >&2; echo "the launcher ended early" >&2; exit 1; }
    sleep 0.1
  done
  [ -n "$line" ] || { cat "$run/launcher.err" >&2; echo "the page never reported its motion" >&2; exit 1; }
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  saw="${line#motion }"
}

seen false
off="$saw"
echo "animations off: $off"
[ "$off" = "true 0s" ] || { echo "with GTK's animations off the page should ask for reduced motion and move nothing"; exit 1; }
seen true
on="$saw"
echo "animations on: $on"
[ "${on%% *}" = "false" ] && [ "${on#* }" != "0s" ] || { echo "with GTK's animations on the page should move as usual"; exit 1; }
echo "the window follows the desktop's motion setting"
