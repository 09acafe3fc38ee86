#!/usr/bin/env bash
# The report archive the player asks for: report_zip over the browser shell, as the page calls it
# (a new connection, the triage and the packing included), against the whole peer process
# `zip -q -6 -r` of the same report folder (what the archive holds: the log, the analysis, the
# session's files). Game logs of 1 MiB and 100 MiB, and 1 GiB with TOR_MEASURE_1GIB=1 (slow).
# Runs alternate (one call of ours, then one peer process); medians with their spread
# (lowest–highest), the ratio of the medians, and the launcher's peak resident memory above its
# level before the call (VmHWM after clear_refs) against the peer's own peak (GNU time's %M).
# Each call of ours packs a log the earlier call already analysed, as a second "Create .zip"
# does; the first call of each size (a log never analysed, a launcher at idle) is printed on its
# own with its peak memory above idle. Later calls' memory is above what the launcher already
# held, so the first call's is the figure for the bound.
#   scripts/measure-report-zip.sh [path/to/torvane2-launcher] [repetitions, default 3]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec python3 - "$@" <<PY
import json, os, random, shutil, subprocess, sys, tempfile, time
sys.path.insert(0, "$here")
from shell_common import Served, find_launcher
from bench_common import no_network_env, peer, spread

launcher = find_launcher(sys.argv[1] if len(sys.argv) > 1 and sys.argv[1] else None)
reps = int(sys.argv[2]) if len(sys.argv) > 2 else 3
sizes = [1, 100] + ([1024] if os.environ.get("TOR_MEASURE_1GIB") == "1" else [])
work = tempfile.mkdtemp(prefix="tor-measure-zip-")
rid = "20250314-093005"


def piece(size):
    """Stamped game-log lines: mostly ordinary, a few percent warnings and errors."""
    rng = random.Random(7)
    ordinary = ["[cellSysutil] frame # presented, # draws, # ms", "[RSX FPS] display=#.# present=#.# frame=#.##ms",
                "[io] read /dev_hdd0/game/BTUS40417/USRDIR/data/level_#.pak offset # size #",
                "[audio] voice # started: bank sfx_#, cue #", "[thread] worker # idle # us, # jobs done"]
    problems = ["[lv2] error: sys_fs_open(/dev_hdd0/game/BTUS40417/USRDIR/cfg#.bin) failed with 0x#",
                "[ppu] warning: unimplemented syscall 0x# (#)", "[rsx] texture 0x# not found, using fallback #",
                "[spu] Stub called: cellSpursAttributeSetNamePrefix(#)", "[ppu] fatal: assert at 0x# in thread #"]
    out, n, ms = [], 0, 0
    while n < size:
        ms += rng.randrange(30)
        tpl = rng.choice(ordinary) if rng.randrange(100) < 93 else rng.choice(problems)
        line = f"[{ms / 1000:8.2f}] " + "".join(str(rng.randrange(100000)) if c == "#" else c for c in tpl) + "\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode()


def peak_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def rss_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def call(s, args):
    body = json.dumps(args).encode()
    c = s.connect()
    t0 = time.perf_counter()
    st, _, raw = s.request(c, "POST", "/invoke/report_zip", body)
    ms = (time.perf_counter() - t0) * 1e3
    c.close()
    answer = json.loads(raw or b"null")
    if st != 200 or not answer or not answer.get("ok"):
        sys.exit(f"report_zip: {st} {raw[:300]!r}")
    return ms, answer["value"]


try:
    block = piece(8 << 20)
    print(f"report_zip over HTTP against zip -q -6 -r of the same folder, {reps} alternated runs "
          f"(launcher {launcher}); memory: ours above the level before the call, peer whole")
    print(f"{'log':>8} {'ours ms':>26} {'zip -6 ms':>26} {'ratio':>6} {'ours MiB':>20} {'zip MiB':>18}  first call: ms, MiB above idle")
    for mib in sizes:
        home = os.path.join(work, f"home-{mib}")
        folder = os.path.join(home, "Library/Application Support/torvane-recomp-2/reports", rid)
        os.makedirs(folder)
        with open(os.path.join(folder, "game.log"), "wb") as f:
            left = mib << 20
            while left > 0:
                f.write(block[:left])
                left -= len(block)
        with open(os.path.join(folder, "session.json"), "w") as f:
            json.dump({"id": rid, "debug": True, "started": 1741944605}, f)
        s = Served(launcher, {"HOME": home, **no_network_env()})
        try:
            with open(f"/proc/{s.proc.pid}/clear_refs", "w") as f:
                f.write("5")
            idle = rss_kib(s.proc.pid)
            first, _ = call(s, {"id": rid, "notes": ""})
            first_mib = (peak_kib(s.proc.pid) - idle) / 1024
            ours, theirs, mine_mib, zip_mib = [], [], [], []
            for _ in range(reps):
                with open(f"/proc/{s.proc.pid}/clear_refs", "w") as f:
                    f.write("5")
                idle = rss_kib(s.proc.pid)
                ms, v = call(s, {"id": rid, "notes": ""})
                ours.append(ms)
                mine_mib.append((peak_kib(s.proc.pid) - idle) / 1024)
                ms2, m2 = peer(["sh", "-c", "rm -f ../peer.zip && exec zip -q -6 -r ../peer.zip . -x '*.zip'"], folder)
                theirs.append(ms2)
                zip_mib.append(m2)
        finally:
            s.stop()
        med = lambda v: sorted(v)[len(v) // 2]
        print(f"{str(mib) + ' MiB':>8} {spread(ours):>26} {spread(theirs):>26} {med(ours) / med(theirs):5.2f}x "
              f"{spread(mine_mib):>20} {spread(zip_mib):>18}  {first:.1f}, {first_mib:.1f}")
        shutil.rmtree(home, ignore_errors=True)
    print("targets: ratio <= 0.25x; ours <= 64 MiB above idle at 1 GiB")
finally:
    shutil.rmtree(work, ignore_errors=True)
PY
