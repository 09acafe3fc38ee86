#!/usr/bin/env bash
# The commands the page waits on, called over the browser shell as the page calls them, against
# their peers and limits in one run. Runs alternate (one call of ours, then the peer's whole
# process) and every figure is a median with its spread (lowest–highest):
#   saves_overview, 1 / 10 / 100 / 1000 slots per tree   vs  cat of every file of both trees
#     (the first call of a launcher, whose fingerprints are all unknown, and a repeat call; the
#     answer's size; the launcher's peak above idle during the first call and what it holds after;
#     the same calls without a pgrep to run), and 10,000 small slots per tree for bounded memory
#   get_status in a sandbox with a built port, a disc and 20 slots   (limit 10 ms)
#     (the first call, a call within the moment a process answer is reused, one after it, and
#     where the time goes: the call without a pgrep to run, and pgrep alone)
#   read_game_log of an 8 MiB log: the whole tail at the cap, a poll with nothing new, a poll
#     after 64 KiB more   vs  tail -c of the same bytes
#   scripts/measure-commands.sh [path/to/torvane2-launcher] [repetitions, default 5]
# The launcher runs with the update check pointed at a closed loopback port: nothing reaches the
# network. The save trees (about 550 MiB at 1000 slots) are made in a temporary folder and removed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec python3 - "$@" <<PY
import json, os, shutil, socket, struct, subprocess, sys, tempfile, time
sys.path.insert(0, "$here")
from shell_common import Served, find_launcher
from bench_common import no_network_env, peer, spread

launcher = find_launcher(sys.argv[1] if len(sys.argv) > 1 and sys.argv[1] else None)
reps = int(sys.argv[2]) if len(sys.argv) > 2 else 5
build = os.path.dirname(launcher)
work = tempfile.mkdtemp(prefix="tor-measure-commands-")
quiet_env = no_network_env()
# A tool path with nothing on it: the process test cannot run and answers "not running" at once.
empty_path = os.path.join(work, "no-tools")
os.makedirs(empty_path)


def sfo(subtitle):
    """A PARAM.SFO with TITLE and SUB_TITLE, as a slot carries it."""
    entries = [("SUB_TITLE", subtitle), ("TITLE", "Torvane 2")]
    keys, data, index = b"", b"", b""
    for key, value in entries:
        v = value.encode() + b"\0"
        index += struct.pack("<HHIII", len(keys), 0x0204, len(v), 128, len(data))
        keys += key.encode() + b"\0"
        data += v.ljust(128, b"\0")
    keys = keys.ljust((len(keys) + 3) & ~3, b"\0")
    key_start = 20 + len(index)
    return struct.pack("<IIIII", 0x46535000, 0x101, key_start, key_start + len(keys),
                       len(entries)) + index + keys + data


def fill(tree, slots, icon=16 << 10, data=256 << 10):
    """Slots of a PARAM.SFO, an icon (16 KiB) and game data (256 KiB) each."""
    for i in range(slots):
        d = os.path.join(tree, f"BTUS40417-SLOT{i:05d}")
        os.makedirs(d, exist_ok=True)
        open(os.path.join(d, "PARAM.SFO"), "wb").write(sfo(f"Slot {i}"))
        open(os.path.join(d, "ICON0.PNG"), "wb").write(os.urandom(icon))
        open(os.path.join(d, "DATA.BIN"), "wb").write(os.urandom(data))


def saves_home(slots, **sizes):
    home = os.path.join(work, f"saves-{slots}")
    port = os.path.join(home, "Library/Application Support/torvane-recomp-2/dev_hdd0/home/00000001/savedata")
    rpcs3 = os.path.join(home, "Library/Application Support/rpcs3/dev_hdd0/home/00000001/savedata")
    fill(port, slots, **sizes)
    fill(rpcs3, slots, **sizes)
    files = [os.path.join(r, f) for tree in (port, rpcs3) for r, _, fs in os.walk(tree) for f in fs]
    # Fingerprints are kept only for files last changed (their change time too) a few seconds
    # before a listing.
    time.sleep(3)
    return home, files


def call(s, command, args=None):
    """(milliseconds, answer bytes, value) of one call on a new connection, as the page's fetch."""
    body = json.dumps(args or {}).encode()
    c = s.connect()
    t0 = time.perf_counter()
    st, _, raw = s.request(c, "POST", "/invoke/" + command, body)
    ms = (time.perf_counter() - t0) * 1e3
    c.close()
    answer = json.loads(raw)
    if st != 200 or not answer.get("ok"):
        sys.exit(f"{command}: {st} {raw[:300]!r}")
    return ms, len(raw), answer["value"]


def clear_peak(s):
    with open(f"/proc/{s.proc.pid}/clear_refs", "w") as f:
        f.write("5")


def overview_rows():
    print(f"saves_overview over HTTP: medians of {reps} alternated runs (lowest–highest); peer: cat "
          f"of every file of both trees (whole process)")
    print(f"{'slots/tree':>10} {'first call ms':>24} {'repeat ms':>22} {'cat ms':>22} {'ratio':>6} "
          f"{'answer B':>10} {'peak MiB':>18} {'held MiB':>16}")
    for slots in (1, 10, 100, 1000):
        home, files = saves_home(slots)
        first, repeat, cat, size, peak, held = [], [], [], [], [], []
        for _ in range(reps):
            s = Served(launcher, {"HOME": home, **quiet_env})
            try:
                call(s, "get_settings")
                time.sleep(0.2)
                idle = s.rss_kib()
                clear_peak(s)
                ms, n, value = call(s, "saves_overview", {"user": None})
                assert len(value["port"]) == slots and len(value["rpcs3"]) == slots, value.keys()
                first.append(ms)
                size.append(n)
                peak.append((s.rss_kib("VmHWM") - idle) / 1024)
                held.append((s.rss_kib() - idle) / 1024)
                repeat.append(min(call(s, "saves_overview", {"user": None})[0] for _ in range(3)))
            finally:
                s.stop()
            cat.append(peer(["cat", *files], work)[0])
        ratio = sorted(first)[len(first) // 2] / sorted(cat)[len(cat) // 2]
        print(f"{slots:>10} {spread(first):>24} {spread(repeat):>22} {spread(cat):>22} {ratio:5.2f}x "
              f"{int(sorted(size)[len(size) // 2]):>10} {spread(peak):>18} {spread(held):>16}", flush=True)
        if slots == 1:
            # The same calls with no pgrep to run: what the process test adds.
            bare = []
            for _ in range(reps):
                s = Served(launcher, {"HOME": home, **quiet_env, "PATH": empty_path})
                try:
                    call(s, "saves_overview", {"user": None})
                    bare.append(min(call(s, "saves_overview", {"user": None})[0] for _ in range(3)))
                finally:
                    s.stop()
            print(f"{'':>10} without pgrep: repeat {spread(bare)} ms", flush=True)
        shutil.rmtree(home)
    print("targets: one slot <= 10 ms; 1000 slots: answer <= 1 MB, peak <= 64 MiB above idle, "
          "time <= 1.2x cat")
    # Bad input: 10,000 small slots (1 KiB icon, 1 KiB data) in each tree.
    home, files = saves_home(10000, icon=1 << 10, data=1 << 10)
    first, size, peak, held = [], [], [], []
    for _ in range(min(reps, 3)):
        s = Served(launcher, {"HOME": home, **quiet_env})
        try:
            call(s, "get_settings")
            time.sleep(0.2)
            idle = s.rss_kib()
            clear_peak(s)
            ms, n, value = call(s, "saves_overview", {"user": None})
            first.append(ms)
            size.append(n)
            peak.append((s.rss_kib("VmHWM") - idle) / 1024)
            held.append((s.rss_kib() - idle) / 1024)
        finally:
            s.stop()
    print(f"10,000 small slots per tree: first call {spread(first)} ms, answer {size[0]} B, "
          f"peak {spread(peak)} MiB above idle, held after {spread(held)} MiB", flush=True)
    shutil.rmtree(home)


def status_sandbox():
    d = os.path.join(work, "status")
    out = subprocess.run([f"{build}/tests/torvane_sandbox", d], capture_output=True, text=True,
                         check=True)
    env = dict(l.split("=", 1) for l in out.stdout.splitlines() if "=" in l)
    port = os.path.join(d, "port")
    os.makedirs(os.path.join(port, "build/BTUS40417"), exist_ok=True)
    for exe in ("Torvane", "TorvaneRecomp"):
        shutil.copy(os.path.join(env["TOR_STANDIN_GAME_DIR"], exe), os.path.join(port, "build/BTUS40417", exe))
    os.makedirs(os.path.join(port, "game/BTUS40417"), exist_ok=True)
    open(os.path.join(port, "game/BTUS40417/EBOOT.elf"), "w").write("ELF stand-in")
    saves = os.path.join(env["HOME"], "Library/Application Support/torvane-recomp-2/dev_hdd0/home/00000001/savedata")
    fill(saves, 20)
    return env, port


def status_rows():
    env, port = status_sandbox()
    # The system's own pgrep, not the tests' stand-in (a shell script around it).
    env["PATH"] = os.environ["PATH"]
    first, reused, fresh, bare, pgrep = [], [], [], [], []
    for _ in range(reps):
        s = Served(launcher, {**env, **quiet_env})
        try:
            _, _, settings = call(s, "get_settings")
            settings["portDir"] = port
            settings["discPath"] = env["TOR_SAMPLE_DISC"]
            call(s, "save_settings", {"settings": settings})
            first.append(call(s, "get_status")[0])
            for _ in range(3):
                reused.append(call(s, "get_status")[0])
            for _ in range(3):
                time.sleep(1.7)  # past the moment a process answer is reused
                fresh.append(call(s, "get_status")[0])
        finally:
            s.stop()
        # Where the time goes: the same first call with no pgrep to run (it counts as "not
        # running"), and pgrep alone, as the status runs it.
        s = Served(launcher, {**env, **quiet_env, "PATH": empty_path})
        try:
            call(s, "save_settings", {"settings": settings})
            bare.append(call(s, "get_status")[0])
        finally:
            s.stop()
        t0 = time.perf_counter()
        subprocess.run(["pgrep", "-x", "TorvaneRecomp"], stdout=subprocess.DEVNULL)
        pgrep.append((time.perf_counter() - t0) * 1e3)
    print(f"get_status over HTTP (sandbox: built port, disc, 20 slots), {reps} launchers:")
    print(f"  first call {spread(first)} ms; within 1.5 s of a call {spread(reused)} ms; "
          f"after 1.5 s {spread(fresh)} ms  (target <= 10 ms)")
    print(f"  without pgrep {spread(bare)} ms; pgrep -x alone {spread(pgrep)} ms", flush=True)


def game_log_rows():
    home = os.path.join(work, "log-home")
    play = os.path.join(home, "Library/Application Support/torvane-recomp-2")
    os.makedirs(play, exist_ok=True)
    log = os.path.join(play, "last.log")
    line = "[  123.45] [RSX FPS] display=59.9 present=60.0 frame=16.67ms\n"
    with open(log, "w") as f:
        f.write(line * ((16 << 20) // len(line)))
    whole, idle_poll, grown_poll, tail = [], [], [], []
    sizes = {}
    for _ in range(reps):
        s = Served(launcher, {"HOME": home, **quiet_env})
        try:
            ms, n, v = call(s, "read_game_log", {"maxBytes": 8 << 20})
            whole.append(ms)
            sizes["whole"] = n
            ms, n, v = call(s, "read_game_log", {"maxBytes": 8 << 20, "offset": v["next"]})
            idle_poll.append(ms)
            sizes["idle"] = n
            with open(log, "a") as f:
                f.write(line * ((64 << 10) // len(line)))
            ms, n, v2 = call(s, "read_game_log", {"maxBytes": 8 << 20, "offset": v["next"]})
            grown_poll.append(ms)
            sizes["grown"] = n
        finally:
            s.stop()
        tail.append(peer(["tail", "-c", str(8 << 20), log], work)[0])
    ratio = sorted(whole)[len(whole) // 2] / sorted(tail)[len(tail) // 2]
    print(f"read_game_log over HTTP, a 16 MiB log, {reps} alternated runs:")
    print(f"  8 MiB tail {spread(whole)} ms ({sizes['whole']} B), tail -c 8M {spread(tail)} ms: "
          f"{ratio:.2f}x")
    print(f"  poll, nothing new {spread(idle_poll)} ms ({sizes['idle']} B); poll after 64 KiB more "
          f"{spread(grown_poll)} ms ({sizes['grown']} B)  (only new bytes sent)", flush=True)


try:
    overview_rows()
    status_rows()
    game_log_rows()
finally:
    shutil.rmtree(work, ignore_errors=True)
PY
