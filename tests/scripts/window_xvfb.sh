#!/usr/bin/env bash
# The native window under a virtual display, in a sandbox home with the stand-ins: the page loads
# from the embedded assets, answers a command through the window's bridge (it reports its settings
# count through frontend_log) and really draws the home view (a screenshot of the screen is not
# blank; it is kept as <build>/artifacts/window-home.png). Then a player's keys, sent by xdotool,
# open the graphics view and change the display mode; the change must reach launcher.json
# through the window's bridge.
set -euo pipefail
launcher="$1"
command -v Xvfb >/dev/null || { echo "Xvfb is not installed"; exit 1; }

source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/support/xvfb.sh"

build="$(cd "$(dirname "$launcher")" && pwd)"
# The sandbox prints the environment the launcher needs (HOME, PATH with the stand-ins first, ...).
sandbox_env=()
while IFS= read -r line; do sandbox_env+=("$line"); done < <("$build/tests/torvane_sandbox" "$work/sandbox")
[ "${#sandbox_env[@]}" -gt 0 ] || { echo "the sandbox could not be laid out"; exit 1; }
env "${sandbox_env[@]}" DISPLAY="$display" "$launcher" 2>"$work/launcher.err" &
app_pid=$!

for _ in $(seq 300); do
  grep -q '^\[launcher window\] page ready: 72 settings$' "$work/launcher.err" && break
  kill -0 "$app_pid" 2>/dev/null || { cat "$work/launcher.err"; echo "the launcher ended early"; exit 1; }
  sleep 0.1
done
if ! grep -q '^\[launcher window\] page ready: 72 settings$' "$work/launcher.err"; then
  cat "$work/launcher.err"
  echo "the page never answered"
  exit 1
fi
sleep 1  # let the first frame settle before the screenshot

DISPLAY="$display" import -window root "$work/shot.png"
colours="$(convert "$work/shot.png" -format %k info:)"
echo "screenshot: $colours colours"
if [ "$colours" -lt 16 ]; then
  echo "the window looks blank"
  exit 1
fi
mkdir -p "$build/artifacts"
cp "$work/shot.png" "$build/artifacts/window-home.png"
if [ -n "${TOR_SCREENSHOT_OUT:-}" ]; then cp "$work/shot.png" "$TOR_SCREENSHOT_OUT"; fi

# Keyboard alone, as a player would: the sidebar comes first in the tab order (six views, then the
# language), so Tab Tab Enter opens the graphics view, six more Tabs reach its first control (the
# display mode), and Down picks the next mode. X gives the keys to the window under the pointer.
home="$(printf '%s\n' "${sandbox_env[@]}" | sed -n 's/^HOME=//p')"
# The file may not exist before the first change (the defaults need none).
mode_now() {
  python3 - "$home" <<'PY'
import json, pathlib, sys
found = sorted(pathlib.Path(sys.argv[1]).rglob("launcher.json"))
print(json.loads(found[0].read_text()).get("windowMode") if found else "no file")
PY
}
before="$(mode_now)"
export DISPLAY="$display"
xdotool mousemove 600 400
xdotool key Tab Tab Return
sleep 0.3
for _ in $(seq 6); do xdotool key Tab; done
xdotool key Down
after="$before"
for _ in $(seq 50); do
  after="$(mode_now)"
  [ "$after" != "$before" ] && break
  sleep 0.1
done
echo "display mode: $before -> $after"
if [ "$after" != "fullscreen" ]; then
  cat "$work/launcher.err"
  echo "a display mode chosen with the keyboard in the window did not reach launcher.json"
  exit 1
fi

# Closing asks the application to exit; it must end on its own.
kill -TERM "$app_pid" 2>/dev/null || true
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then echo "the launcher did not exit on SIGTERM"; exit 1; fi
app_pid=""
echo "window test passed"
