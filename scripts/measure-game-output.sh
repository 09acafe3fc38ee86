#!/usr/bin/env bash
# A game that prints one endless line: the browser shell's launcher starts the stand-in game, which
# writes a line of the given size without a line feed and ends. Prints the launcher's resident
# memory at idle and at its peak (VmHWM) against the line's size, the time from the game's end to
# the "game-exit" event, and what the log kept of the line (its first 64 KiB and the cut mark).
# Usage: scripts/measure-game-output.sh [launcher] [line MiB, default 1024] [repetitions, default 3]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec python3 - "$@" <<PY
import json, os, shutil, socket, subprocess, sys, tempfile, threading, time
sys.path.insert(0, "$here")
from shell_common import Served, find_launcher, median, read_reply
from bench_common import no_network_env, spread

launcher = find_launcher(sys.argv[1] if len(sys.argv) > 1 and sys.argv[1] else None)
mib = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
reps = int(sys.argv[3]) if len(sys.argv) > 3 else 3
build = os.path.dirname(launcher)


def sandbox():
    d = tempfile.mkdtemp(prefix="tor-game-output-")
    out = subprocess.run([f"{build}/tests/torvane_sandbox", d], capture_output=True, text=True, check=True)
    env = dict(l.split("=", 1) for l in out.stdout.splitlines() if "=" in l)
    # A built port: the stand-in game and host where the build puts them.
    port = os.path.join(d, "port")
    os.makedirs(os.path.join(port, "build/BTUS40417"), exist_ok=True)
    for exe in ("Torvane", "TorvaneRecomp"):
        shutil.copy(os.path.join(env["TOR_STANDIN_GAME_DIR"], exe), os.path.join(port, "build/BTUS40417", exe))
    os.makedirs(os.path.join(port, "game/BTUS40417"), exist_ok=True)
    with open(os.path.join(port, "game/BTUS40417/EBOOT.elf"), "w") as f:
        f.write("ELF stand-in")
    return d, env, port


def game_exit(s, got):
    """Reads the event stream until "game-exit"; records when it came."""
    c = s.connect()
    c.sendall(s.head("GET", "/events"))
    buf = b""
    while b"event: game-exit" not in buf:
        data = c.recv(1 << 16)
        if not data:
            break
        buf += data
    got["at"] = time.perf_counter()
    c.close()


def run_once(d, env, port):
    s = Served(launcher, {**no_network_env(), **env})
    st, settings = s.invoke("get_settings")
    v = settings["value"]
    v["portDir"] = port
    v["discPath"] = env["TOR_SAMPLE_DISC"]
    rec = os.path.join(d, "rec")
    shutil.rmtree(rec, ignore_errors=True)
    v["extraEnv"] = (f"TORVANE_STANDIN_FLOOD={mib << 20}\nTORVANE_STANDIN_FLOOD_LINE=1\n"
                     f"TORVANE_STANDIN_EXIT=0\nTORVANE_STANDIN_NO_SAVE=1\nTORVANE_STANDIN_RECORD={rec}")
    st, r = s.invoke("save_settings", {"settings": v})
    assert r.get("ok"), r
    time.sleep(0.3)
    idle = s.rss_kib()
    got = {}
    t = threading.Thread(target=game_exit, args=(s, got))
    t.start()
    time.sleep(0.2)
    st, r = s.invoke("play", {"diagnostic": False})
    assert r.get("ok"), r
    log = r["value"]["log"]
    while not os.path.exists(os.path.join(rec, "game.json")):
        time.sleep(0.001)
    pid = json.load(open(os.path.join(rec, "game.json")))["pid"]
    while os.path.exists(f"/proc/{pid}") and open(f"/proc/{pid}/stat").read().split(")")[1].split()[0] != "Z":
        time.sleep(0.001)
    ended = time.perf_counter()
    t.join(600)
    peak = s.rss_kib("VmHWM")
    s.stop()
    text = open(log, "rb").read()
    return idle, peak, got.get("at", float("nan")) - ended, len(text), "\u2026line cut]".encode() in text


d, env, port = sandbox()
rows = [run_once(d, env, port) for _ in range(reps)]
idle = [r[0] / 1024 for r in rows]
peak = [r[1] / 1024 for r in rows]
above = [p - i for p, i in zip(peak, idle)]
delay = [r[2] * 1000 for r in rows]
print(f"one {mib} MiB line without a line feed, {reps} runs (medians, lowest–highest):")
print(f"  launcher memory: idle {spread(idle)} MiB, peak {spread(peak)} MiB (+{spread(above)} MiB, "
      f"{median(above) / mib * 100:.2f}% of the line)")
print(f"  game-exit {spread(delay, digits=0)} ms after the game ended")
print(f"  log {rows[-1][3]} bytes, cut mark {'present' if rows[-1][4] else 'MISSING'}")
shutil.rmtree(d, ignore_errors=True)
PY
