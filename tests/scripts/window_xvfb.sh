#!/usr/bin/env bash
# The native window under a virtual display, in a sandbox home with the stand-ins: the page loads
# from the embedded assets, answers a command through the window's bridge (it reports its settings
# count through frontend_log) and really draws the home view (a screenshot of the screen is not
# blank; it is kept as <build>/artifacts/window-home.png). Then a player's keys, sent by xdotool,
# open the graphics view and change the display mode; the change must reach launcher.json
# through the window's bridge. The page's attempt to leave for another address must be refused,
# and when its web process is killed the page must come back.
set -euo pipefail
launcher="$1"
command -v Xvfb >/dev/null || { echo "Xvfb is not installed"; exit 1; }

source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/support/xvfb.sh"

build="$(cd "$(dirname "$launcher")" && pwd)"
# The sandbox prints the environment the launcher needs (HOME, PATH with the stand-ins first, ...).
sandbox_env=()
while IFS= read -r line; do sandbox_env+=("$line"); done < <("$build/tests/torvane_sandbox" "$work/sandbox")
[ "${#sandbox_env[@]}" -gt 0 ] || { echo "the sandbox could not be laid out"; exit 1; }
# The page tries to leave for another address (a script the test build runs once the page has
# loaded; WebKit itself already stops a page of ours from loading a file:// address, while a file
# dropped on the window goes through the same refusal): the window must stay on its page.
# The page's language on a first start follows the system's: this window keeps the default one.
env "${sandbox_env[@]}" LC_ALL= LC_MESSAGES=pt_BR.UTF-8 DISPLAY="$display" \
  TOR_TEST_PAGE_SCRIPT="location.href='https://example.invalid/'" "$launcher" 2>"$work/launcher.err" &
app_pid=$!

for _ in $(seq 300); do
  grep -q '^\[launcher window\] page ready: 75 settings$' "$work/launcher.err" && break
  kill -0 "$app_pid" 2>/dev/null || { cat "$work/launcher.err"; echo "the launcher ended early"; exit 1; }
  sleep 0.1
done
if ! grep -q '^\[launcher window\] page ready: 75 settings$' "$work/launcher.err"; then
  cat "$work/launcher.err"
  echo "the page never answered"
  exit 1
fi
refused='^\[launcher\] the window stays on its page (refused: https://example.invalid/)$'
for _ in $(seq 300); do grep -q "$refused" "$work/launcher.err" && break; sleep 0.1; done
if ! grep -q "$refused" "$work/launcher.err"; then
  cat "$work/launcher.err"
  echo "the window did not refuse to leave its page"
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

# The page's web-content process dies (a crash, the system taking its memory): the window loads
# the page again, and the new page answers through the bridge as the first did.
descendants() {
  local child
  for child in $(pgrep -P "$1"); do echo "$child"; descendants "$child"; done
}
web_process=""
for p in $(descendants "$app_pid"); do
  if tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q 'WebKitWebProcess'; then web_process="$p"; fi
done
[ -n "$web_process" ] || { echo "no web-content process under the launcher"; exit 1; }
kill -KILL "$web_process"
ready_count() { grep -c '^\[launcher window\] page ready: 75 settings$' "$work/launcher.err" || true; }
# Up to a minute: a fresh web process on a loaded machine.
for _ in $(seq 600); do
  [ "$(ready_count)" -ge 2 ] && break
  kill -0 "$app_pid" 2>/dev/null || { cat "$work/launcher.err"; echo "the launcher ended with its page"; exit 1; }
  sleep 0.1
done
if [ "$(ready_count)" -lt 2 ]; then
  cat "$work/launcher.err"
  echo "the page was not loaded again after its web process died"
  exit 1
fi
grep -q 'web process .*; loading the page again' "$work/launcher.err" || {
  cat "$work/launcher.err"; echo "the reload was not reported"; exit 1; }
echo "the page came back after its web process was killed"

# Closing asks the application to exit; it must end on its own.
kill -TERM "$app_pid" 2>/dev/null || true
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then echo "the launcher did not exit on SIGTERM"; exit 1; fi
app_pid=""
echo "window test passed"
