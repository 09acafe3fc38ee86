#!/usr/bin/env bash
# A long job seen from outside the native window, under a virtual display and a session bus of
# its own: while an install runs with the stand-ins, the window's title carries its percent; when
# it ends with the window not in front, a notification reaches the desktop's notification service
# (a test service on the bus, which then "clicks" it); the window's page then shows the view the
# notification named. The same road with the notification service missing must cost the install
# nothing and write exactly one line to the launcher's log.
set -euo pipefail
launcher="$1"
command -v Xvfb >/dev/null || { echo "Xvfb is not installed"; exit 77; }
command -v dbus-run-session >/dev/null || { echo "dbus-run-session is not installed"; exit 77; }
command -v xdotool >/dev/null || { echo "xdotool is not installed"; exit 77; }
# A session bus that lives as long as this script.
if [ -z "${TOR_TEST_SESSION_BUS:-}" ]; then
  exec env TOR_TEST_SESSION_BUS=1 dbus-run-session -- bash "$0" "$@"
fi

source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/support/xvfb.sh"
build="$(cd "$(dirname "$launcher")" && pwd)"
service="$build/tests/torvane_notify_service"
export DISPLAY="$display"

fail() {
  cat "$work/launcher.err" 2>/dev/null || true
  echo "$1"
  exit 1
}

# One run: a sandbox with the disc remembered, the install held at its lift step until the gate
# file exists, and a page script that starts the install through the window's bridge as soon as
# the page is ready (the page then joins the job as one it did not start).
run_install() {
  local name="$1"
  rm -rf "$work/sandbox"
  sandbox_env=()
  while IFS= read -r line; do sandbox_env+=("$line"); done < <("$build/tests/torvane_sandbox" "$work/sandbox")
  [ "${#sandbox_env[@]}" -gt 0 ] || { echo "the sandbox could not be laid out"; exit 1; }
  local home disc state
  home="$(printf '%s\n' "${sandbox_env[@]}" | sed -n 's/^HOME=//p')"
  disc="$(printf '%s\n' "${sandbox_env[@]}" | sed -n 's/^TOR_SAMPLE_DISC=//p')"
  state="$(printf '%s\n' "${sandbox_env[@]}" | sed -n 's/^TOR_STANDIN_STATE=//p')"
  mkdir -p "$state/CommandLineTools/usr/bin" "$home/Library/Application Support/torvane-recomp-2"
  cp "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/standins/bin/xcrun" "$state/CommandLineTools/usr/bin/xcrun"
  printf '{"uiLang": "en", "discPath": "%s"}' "$disc" \
    >"$home/Library/Application Support/torvane-recomp-2/launcher.json"
  rm -f "$work/gate"
  local start="(async()=>{while(document.body.dataset.ready!=='1')await new Promise(r=>setTimeout(r,100));"
  start+="window.webkit.messageHandlers.launcher.postMessage(JSON.stringify({kind:'invoke',command:'start_install',args:{}}))})()"
  env "${sandbox_env[@]}" TOR_STANDIN_WAIT_AT=lift TOR_STANDIN_GATE="$work/gate" \
    TOR_TEST_PAGE_SCRIPT="$start" "$launcher" 2>"$work/launcher.err" &
  app_pid=$!

  # The title while the install waits at its lift step: a percent in front of the page's title,
  # past the steps before lift (a fifth of the install's weight).
  local window="" title=""
  for _ in $(seq 1200); do
    kill -0 "$app_pid" 2>/dev/null || fail "$name: the launcher ended early"
    if [ -z "$window" ]; then
      window="$(xdotool search --name 'Torvane 2 recomp' 2>/dev/null | head -n1 || true)"
      # The player leaves the window: with no window manager, X gives the focus to the window
      # under the pointer, so the pointer goes in and out again (a window just mapped counts as
      # focused until then). A window in front would rightly get no notification.
      if [ -n "$window" ]; then
        xdotool mousemove 500 300
        xdotool mousemove 1279 799
      fi
    fi
    if [ -n "$window" ]; then
      title="$(xdotool getwindowname "$window" 2>/dev/null || true)"
      [[ "$title" =~ ^([0-9]+)%\ ·\ Torvane\ 2\ recomp$ ]] && [ "${BASH_REMATCH[1]}" -ge 20 ] && break
    fi
    sleep 0.1
  done
  [[ "$title" =~ ^([0-9]+)%\ ·\ Torvane\ 2\ recomp$ ]] && [ "${BASH_REMATCH[1]}" -ge 20 ] ||
    fail "$name: no percent of the install in the window title (\"$title\")"
  echo "$name: window title during the install: $title"

  touch "$work/gate"
  # The install goes on through spu and build; the title loses its percent when it ends.
  for _ in $(seq 1200); do
    kill -0 "$app_pid" 2>/dev/null || fail "$name: the launcher ended during the install"
    title="$(xdotool getwindowname "$window" 2>/dev/null || true)"
    [ "$title" = "Torvane 2 recomp" ] && break
    sleep 0.1
  done
  [ "$title" = "Torvane 2 recomp" ] || fail "$name: the title kept a percent after the install (\"$title\")"
}

stop_launcher() {
  kill -TERM "$app_pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app_pid" 2>/dev/null; then echo "the launcher did not exit on SIGTERM"; exit 1; fi
  app_pid=""
}

# 1. No notification service on the bus: the install ends as ever, one line says why.
run_install "no service"
missing='^\[launcher\] notification not shown: '
for _ in $(seq 600); do grep -q "$missing" "$work/launcher.err" && break; sleep 0.1; done
[ "$(grep -c "$missing" "$work/launcher.err" || true)" = 1 ] || fail "no service: expected exactly one log line"
echo "no service: $(grep "$missing" "$work/launcher.err")"
stop_launcher

# 2. The test service owns the name and clicks the notification it gets.
"$service" "$work/notices" --ready "$work/service-ready" --activate &
service_pid=$!
for _ in $(seq 300); do [ -s "$work/service-ready" ] && break; sleep 0.1; done
[ -s "$work/service-ready" ] || { echo "the test notification service did not start"; exit 1; }
run_install "with service"
for _ in $(seq 600); do [ -s "$work/notices" ] && break; sleep 0.1; done
[ -s "$work/notices" ] || fail "with service: no notification reached the service"
notice="$(head -n1 "$work/notices")"
echo "notification: $notice"
IFS=$'\t' read -r _ app summary body actions <<<"$notice"
[ "$app" = "Torvane 2 Launcher" ] || fail "the notification names \"$app\""
[ "$summary" = "The game is installed" ] || fail "the notification says \"$summary\""
[ "$body" = "Open the launcher to carry on." ] || fail "the notification's body is \"$body\""
[[ ",$actions," == *,default,* ]] || fail "the notification has no default action ($actions)"
# The click: the window comes forward and its page shows the view the notification named.
shown='^\[launcher window\] notification opened: home$'
for _ in $(seq 300); do grep -q "$shown" "$work/launcher.err" && break; sleep 0.1; done
grep -q "$shown" "$work/launcher.err" || fail "the page did not take up the activated notification"
grep -q 'notification not shown' "$work/launcher.err" && fail "a notification was refused with the service there"
stop_launcher
kill "$service_pid" 2>/dev/null || true
echo "window notification test passed"
