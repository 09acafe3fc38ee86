#!/usr/bin/env bash
# Game output to the log: the stand-in game printing N MiB of log lines as fast as it can, started
# over the browser shell as the page starts it (play) and timed until the page's reader has
# "game-exit", which comes once the log is complete; against the whole peer process, the same
# stand-in game run alone with its output piped through cat and cat into a file. Runs alternate
# (ours, then the peer); medians with their spread (lowest–highest) and the ratio of the medians.
#   scripts/measure-game-log.sh [path/to/torvane2-launcher] [MiB, default 200] [repetitions, default 5]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec python3 - "$@" <<PY
import json, os, shutil, subprocess, sys, tempfile, threading, time
sys.path.insert(0, "$here")
from shell_common import Served, find_launcher
from bench_common import no_network_env, spread

launcher = find_launcher(sys.argv[1] if len(sys.argv) > 1 and sys.argv[1] else None)
mib = int(sys.argv[2]) if len(sys.argv) > 2 else 200
reps = int(sys.argv[3]) if len(sys.argv) > 3 else 5
build = os.path.dirname(launcher)

d = tempfile.mkdtemp(prefix="tor-game-log-")
out = subprocess.run([f"{build}/tests/torvane_sandbox", d], capture_output=True, text=True, check=True)
env = dict(l.split("=", 1) for l in out.stdout.splitlines() if "=" in l)
port = os.path.join(d, "port")
os.makedirs(os.path.join(port, "build/BTUS40417"), exist_ok=True)
for exe in ("Torvane", "TorvaneRecomp"):
    shutil.copy(os.path.join(env["TOR_STANDIN_GAME_DIR"], exe), os.path.join(port, "build/BTUS40417", exe))
os.makedirs(os.path.join(port, "game/BTUS40417"), exist_ok=True)
eboot = os.path.join(port, "game/BTUS40417/EBOOT.elf")
open(eboot, "w").write("ELF stand-in")
switches = {"TORVANE_STANDIN_FLOOD": str(mib << 20), "TORVANE_STANDIN_EXIT": "0", "TORVANE_STANDIN_NO_SAVE": "1"}


def game_exit(s, got, ready):
    c = s.connect()
    c.sendall(s.head("GET", "/events"))
    ready.set()
    tail = b""
    while b"event: game-exit" not in tail:
        data = c.recv(1 << 16)
        if not data:
            break
        tail = (tail + data)[-256:]
    got["at"] = time.perf_counter()
    c.close()


def ours():
    s = Served(launcher, {**no_network_env(), **env})
    try:
        st, settings = s.invoke("get_settings")
        v = settings["value"]
        v["portDir"] = port
        v["discPath"] = env["TOR_SAMPLE_DISC"]
        v["extraEnv"] = "\n".join(f"{k}={x}" for k, x in switches.items())
        st, r = s.invoke("save_settings", {"settings": v})
        assert r.get("ok"), r
        got, ready = {}, threading.Event()
        t = threading.Thread(target=game_exit, args=(s, got, ready))
        t.start()
        ready.wait()
        time.sleep(0.2)
        t0 = time.perf_counter()
        st, r = s.invoke("play", {"diagnostic": False})
        assert r.get("ok"), r
        t.join(600)
        took = got["at"] - t0
        size = os.path.getsize(r["value"]["log"])
        return took, size
    finally:
        s.stop()


def peer():
    e = dict(os.environ, **env, **switches, PS3_HDD0_ROOT=os.path.join(d, "peer-hdd0"))
    dest = os.path.join(d, "peer.log")
    t0 = time.perf_counter()
    subprocess.run(f"'{port}/build/BTUS40417/TorvaneRecomp' '{eboot}' 2>&1 | cat | cat > '{dest}'",
                   shell=True, env=e, check=True)
    return time.perf_counter() - t0, os.path.getsize(dest)


try:
    mine, theirs = [], []
    for _ in range(reps):
        t, log_size = ours()
        mine.append(t)
        t2, peer_size = peer()
        theirs.append(t2)
    med = lambda v: sorted(v)[len(v) // 2]
    print(f"game output to the log, {mib} MiB of lines, {reps} alternated runs (launcher {launcher}):")
    print(f"  play until game-exit {spread(mine, ' s', 3)} (log {log_size} B, stamped); "
          f"game | cat | cat > file {spread(theirs, ' s', 3)} ({peer_size} B): {med(mine) / med(theirs):.2f}x")
finally:
    shutil.rmtree(d, ignore_errors=True)
PY
