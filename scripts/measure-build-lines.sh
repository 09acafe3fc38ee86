#!/usr/bin/env bash
# Build lines to the event stream: a rebuild of the stand-in port's toolkit step printing N lines,
# started over the browser shell as the page starts it and timed until the page's reader has the
# exit event, against the whole peer process, the same build script piped to cat. Runs alternate
# (ours, then the peer); medians with their spread (lowest–highest) and the ratio of the medians.
# The reader checks that every line arrived, once and in order (by the line's own counter).
# Also prints the launcher's system calls per line (strace -c -f, when strace is installed).
#   scripts/measure-build-lines.sh [path/to/torvane2-launcher] [lines, default 500000] [runs, default 5]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec python3 - "$@" <<PY
import json, os, re, shutil, subprocess, sys, tempfile, threading, time
sys.path.insert(0, "$here")
from shell_common import Served, find_launcher
from bench_common import no_network_env, spread

launcher = find_launcher(sys.argv[1] if len(sys.argv) > 1 and sys.argv[1] else None)
lines = int(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2] else 500000
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
build = os.path.dirname(launcher)

d = tempfile.mkdtemp(prefix="tor-measure-build-")
out = subprocess.run([f"{build}/tests/torvane_sandbox", d], capture_output=True, text=True, check=True)
env = dict(l.split("=", 1) for l in out.stdout.splitlines() if "=" in l)
env["TOR_STANDIN_COUNTERS"] = str(lines)
env.update(no_network_env())
port_dir = os.path.join(d, "port")
number = re.compile(r"^==> \[(\d+)/\d+\] toolkit part ")


def reader(s, done, got):
    """Reads the event stream until the rebuild's exit, as fast as it comes (the parsing waits
    for the end, so the reader keeps up as the page does); every rebuild line's text, in order,
    and the count of lines the launcher said it left out."""
    c = s.connect()
    c.sendall(s.head("GET", "/events"))
    parts = []
    tail = b""
    while True:
        data = c.recv(1 << 20)
        if not data:
            break
        parts.append(data)
        tail = (tail + data)[-64:]
        if b"event: rebuild-exit" in tail:
            break
    c.close()
    missed = 0
    for ev in b"".join(parts).split(b"\n\n"):
        if b"event: rebuild-line\n" in ev:
            payload = json.loads(ev.split(b"\ndata: ", 1)[1].split(b"\n", 1)[0])
            got.append(payload["line"] if isinstance(payload, dict) else payload)
        elif b"event: lines-missed\n" in ev:
            missed += json.loads(ev.split(b"\ndata: ", 1)[1].split(b"\n", 1)[0])["missed"]
    got.append(missed)
    done.set()


def ours(trace=None):
    s = Served(launcher, env)
    try:
        st, settings = s.invoke("get_settings")
        settings["value"]["portDir"] = port_dir
        s.invoke("save_settings", {"settings": settings["value"]})
        done, got = threading.Event(), []
        t = threading.Thread(target=reader, args=(s, done, got))
        t.start()
        time.sleep(0.2)
        tracer = None
        if trace:
            tracer = subprocess.Popen(["strace", *(os.environ.get("TOR_STRACE_ARGS", "-c").split()), "-f", "-o", trace, "-p", str(s.proc.pid)],
                                      stderr=subprocess.DEVNULL)
            time.sleep(0.5)
        t0 = time.perf_counter()
        st, r = s.invoke("start_rebuild", {"req": {"steps": ["toolkit"]}})
        assert r.get("ok"), r
        done.wait(600)
        took = time.perf_counter() - t0
        t.join()
        if tracer:
            tracer.terminate()
            tracer.wait()
        return took, got
    finally:
        s.stop()


def peer(niced):
    """The build script piped to cat; `niced`: at the launcher's build priority (nice -n 10), as
    the launcher runs it, so a busy machine slows both alike."""
    e = dict(os.environ, **env)
    t0 = time.perf_counter()
    subprocess.run(("nice -n 10 " if niced else "") + "sh tools/rebuild.sh toolkit | cat > /dev/null",
                   shell=True, cwd=port_dir, env=e, check=False)
    return time.perf_counter() - t0


def check(got):
    """(lines, lines left out, every counter line once and in order)."""
    missed = got.pop()
    seen = [int(m.group(1)) for l in got if (m := number.search(l))]
    return len(got), missed, seen == list(range(1, lines + 1))


try:
    mine, niced, plain, ok = [], [], [], True
    for _ in range(runs):
        took, got = ours()
        n, missed, ordered = check(got)
        ok = ok and ordered and not missed
        mine.append(took)
        niced.append(peer(True))
        plain.append(peer(False))
    med = lambda v: sorted(v)[len(v) // 2]
    print(f"build lines to the event stream, {lines} lines, {runs} alternated runs (launcher {launcher}):")
    print(f"  ours {spread(mine, ' s', 3)}; the launcher runs the build at nice 10")
    print(f"  peer nice -n 10 sh tools/rebuild.sh | cat {spread(niced, ' s', 3)}: "
          f"{med(mine) / med(niced):.2f}x  (target <= 1.15x)")
    print(f"  peer sh tools/rebuild.sh | cat (normal priority) {spread(plain, ' s', 3)}: "
          f"{med(mine) / med(plain):.2f}x")
    print(f"  last run {n} lines, {missed} left out; every counter line once and in order in every run: {ok}")
    if shutil.which("strace"):
        trace = os.environ.get("TOR_STRACE_OUT") or os.path.join(d, "strace.txt")
        ours(trace)
        calls = {}
        for l in open(trace):
            f = l.split()
            if len(f) >= 5 and f[-1] in ("read", "write", "writev", "sendto", "sendmsg", "recvfrom"):
                calls[f[-1]] = int(f[3])
        print("  launcher system calls per line (one traced run): " +
              ", ".join(f"{k} {v / lines:.3f}" for k, v in sorted(calls.items())))
finally:
    shutil.rmtree(d, ignore_errors=True)
PY
