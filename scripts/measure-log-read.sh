#!/usr/bin/env bash
# The log tab's first read of a 1 GiB game log, the whole command as the page calls it over the
# browser shell (read_game_log with the page's 512 KiB, and at the 8 MiB cap; a new connection
# per call, as the page's fetch), against the whole peer process `tail -c` of the same bytes.
# Runs alternate (one call of ours, then one peer process); medians with their spread
# (lowest–highest) and the ratio of the medians. The log is real lines, made once in a temporary
# folder and removed at the end.
#   scripts/measure-log-read.sh [path/to/torvane2-launcher] [repetitions, default 7] [log MiB, default 1024]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec python3 - "$@" <<PY
import json, os, shutil, subprocess, sys, tempfile, time
sys.path.insert(0, "$here")
from shell_common import Served, find_launcher
from bench_common import no_network_env, peer, spread

launcher = find_launcher(sys.argv[1] if len(sys.argv) > 1 and sys.argv[1] else None)
reps = int(sys.argv[2]) if len(sys.argv) > 2 else 7
mib = int(sys.argv[3]) if len(sys.argv) > 3 else 1024
work = tempfile.mkdtemp(prefix="tor-measure-log-")


def call(s, command, args):
    body = json.dumps(args).encode()
    c = s.connect()
    t0 = time.perf_counter()
    st, _, raw = s.request(c, "POST", "/invoke/" + command, body)
    ms = (time.perf_counter() - t0) * 1e3
    c.close()
    answer = json.loads(raw)
    if st != 200 or not answer.get("ok"):
        sys.exit(f"{command}: {st} {raw[:300]!r}")
    return ms, len(raw), answer["value"]


try:
    home = os.path.join(work, "home")
    play = os.path.join(home, "Library/Application Support/torvane-recomp-2")
    os.makedirs(play)
    log = os.path.join(play, "last.log")
    block = "".join(f"[ {i / 100:9.2f}] [RSX FPS] display=59.9 present=60.0 frame {i} \u2026 ok\n"
                    for i in range(20000)).encode()
    with open(log, "wb") as f:
        for _ in range((mib << 20) // len(block)):
            f.write(block)
    size = os.path.getsize(log)
    s = Served(launcher, {"HOME": home, **no_network_env()})
    try:
        call(s, "read_game_log", {"maxBytes": 524288})  # the launcher's first call pays for start-up
        print(f"read_game_log, first read of a {size / (1 << 20):.0f} MiB log over HTTP, "
              f"{reps} alternated runs (launcher {launcher}):")
        for limit in (524288, 8 << 20):
            ours, theirs, answer = [], [], 0
            for _ in range(reps):
                ms, n, v = call(s, "read_game_log", {"maxBytes": limit})
                ours.append(ms)
                answer = n
                theirs.append(peer(["tail", "-c", str(limit), log], work)[0])
            med = lambda v: sorted(v)[len(v) // 2]
            print(f"  maxBytes {limit >> 10} KiB: ours {spread(ours)} ms ({answer} B answer), "
                  f"tail -c {spread(theirs)} ms: {med(ours) / med(theirs):.2f}x  (target < 3x)")
    finally:
        s.stop()
finally:
    shutil.rmtree(work, ignore_errors=True)
PY
