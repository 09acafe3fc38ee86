#!/usr/bin/env bash
# The native window wears the launcher's own icon, and the composed disc icon once gameIcon is on:
# the window's _NET_WM_ICON is read back with xprop and its centre pixel checked (the launcher's
# mark has an accent-coloured hub there; the composed icon shows the disc's ICON0 there).
set -euo pipefail
launcher="$1"
for tool in Xvfb xprop xwininfo convert; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 1; }
done

source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/support/xvfb.sh"
export DISPLAY="$display"

# A disc folder whose icon is plain green: the composed icon's centre is that green.
disc="$work/disc"
mkdir -p "$disc/PS3_GAME"
printf 'stand-in PARAM.SFO\n' >"$disc/PS3_GAME/PARAM.SFO"
convert -size 320x176 xc:'rgb(0,200,0)' "PNG32:$disc/PS3_GAME/ICON0.PNG"

# The centre pixel (r g b) of the largest icon the window carries, or nothing.
centre_pixel() {
  local win
  win="$(xwininfo -root -tree | awk '/"Torvane 2 recomp"/ {print $1; exit}')"
  [ -n "$win" ] || return 0
  xprop -len 4000000 -id "$win" -notype -f _NET_WM_ICON 32c _NET_WM_ICON 2>/dev/null | python3 -c '
import re, sys
text = sys.stdin.read()
nums = [int(n) for n in re.findall(r"\d+", text.split("=", 1)[1])] if "=" in text else []
best, i = None, 0
while i + 2 <= len(nums):
    w, h = nums[i], nums[i + 1]
    if w * h == 0 or i + 2 + w * h > len(nums):
        break
    if best is None or w > best[0]:
        best = (w, h, nums[i + 2:i + 2 + w * h])
    i += 2 + w * h
if best:
    w, h, px = best
    argb = px[(h // 2) * w + w // 2]
    print((argb >> 16) & 255, (argb >> 8) & 255, argb & 255)
'
}

# Waits until the centre pixel satisfies a python condition on r, g, b.
wait_for_icon() {
  local condition="$1" what="$2" pixel=""
  for _ in $(seq 150); do
    pixel="$(centre_pixel || true)"
    if [ -n "$pixel" ] && python3 -c "r, g, b = map(int, '$pixel'.split()); import sys; sys.exit(0 if ($condition) else 1)"; then
      echo "$what: centre pixel $pixel"
      return 0
    fi
    kill -0 "$app_pid" 2>/dev/null || { cat "$work/launcher.err"; echo "the launcher ended early"; exit 1; }
    sleep 0.1
  done
  cat "$work/launcher.err"
  echo "$what: the window's icon never matched (last centre pixel: ${pixel:-none})"
  exit 1
}

run_launcher() {
  local home="$1"
  HOME="$home" "$launcher" 2>"$work/launcher.err" &
  app_pid=$!
}

stop_launcher() {
  kill -TERM "$app_pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}

data="Library/Application Support/torvane-recomp-2"
settings() {  # home, gameIcon
  mkdir -p "$1/$data"
  printf '{"discPath": "%s", "gameIcon": %s}' "$disc" "$2" >"$1/$data/launcher.json"
}

# gameIcon off: the launcher's own mark (its accent hub in the middle).
settings "$work/off" false
run_launcher "$work/off"
wait_for_icon 'r > 200 and 60 < g < 110 and b < 80' "own icon"
stop_launcher
[ ! -e "$work/off/$data/app-icon.png" ] || { echo "an icon was composed with gameIcon off"; exit 1; }

# gameIcon on: the composed picture, the disc's green in the middle.
settings "$work/on" true
run_launcher "$work/on"
wait_for_icon 'g > 180 and r < 30 and b < 30' "composed icon"
stop_launcher
[ -f "$work/on/$data/app-icon.png" ] || { echo "app-icon.png was not written"; exit 1; }
echo "window icon test passed"
