#!/usr/bin/env bash
# Replays the browser shell's hardening probes against a launcher started here with --serve (or
# the given one) and prints, one line each, whether it held. Each probe is one function in
# PROBES below; add a probe by writing a function and listing it.
#   scripts/probe-shell.sh [path/to/torvane2-launcher]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec python3 - "$@" <<PY
import socket, subprocess, sys, threading, time
sys.path.insert(0, "$here")
from shell_common import Served, find_launcher, median, read_reply

launcher = find_launcher(sys.argv[1] if len(sys.argv) > 1 else None)


def answered_fast(s, n=9):
    """Median time of a command on a new connection, in ms."""
    times = []
    for _ in range(n):
        t0 = time.perf_counter()
        st, body = s.invoke("take_start_view")
        times.append((time.perf_counter() - t0) * 1000 if st == 200 and body.get("ok") else 1e9)
    return median(times)


def probe_chunked_body_limit(s):
    """A chunked body past the 64 MiB limit is refused and not held."""
    c = s.connect()
    before = s.rss_kib("VmHWM")
    c.sendall(s.head("POST", "/invoke/frontend_log", "Transfer-Encoding: chunked\r\n"))
    c.sendall(b'f\r\n{"message":"x"\r\n')
    piece = b"100000\r\n" + b" " * 0x100000 + b"\r\n"
    status = 0
    try:
        for _ in range(600):  # 600 MiB offered
            c.sendall(piece)
    except OSError:
        pass
    status, _, body = read_reply(c)
    grew = (s.rss_kib("VmHWM") - before) // 1024
    return status == 413 and grew < 100, f"status {status}, peak grew {grew} MiB"


def probe_json_nesting(s):
    """A deeply nested JSON body is refused before it is parsed."""
    deep = b"[" * 5_000_000 + b"]" * 5_000_000
    before = s.rss_kib("VmHWM")
    c = s.connect()
    st, _, body = s.request(c, "POST", "/invoke/frontend_log", deep)
    grew = (s.rss_kib("VmHWM") - before) // 1024
    return st == 400 and b"nests deeper" in body and grew < 64, f"status {st}, peak grew {grew} MiB"


def probe_slow_headers(s):
    """Connections that never finish their headers stop nobody."""
    held = []
    for _ in range(100):
        c = s.connect()
        c.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1")
        held.append(c)
    ms = answered_fast(s)
    for c in held:
        c.close()
    return ms < 100, f"median command {ms:.1f} ms with 100 unfinished heads"


def probe_event_streams(s):
    """Open event streams do not hold a worker each."""
    held = []
    for _ in range(64):
        c = s.connect(rcvbuf=4096)
        c.sendall(s.head("GET", "/events"))
        held.append(c)
    time.sleep(0.2)
    ms = answered_fast(s)
    for c in held:
        c.close()
    return ms < 100, f"median command {ms:.1f} ms with 64 open streams"


def probe_exclusive_bind(s):
    """A second launcher on the same port is refused with a clear error."""
    p = subprocess.run([launcher, f"--serve=127.0.0.1:{s.port}"], capture_output=True, text=True,
                       timeout=20, env={"HOME": s.home, "PATH": "/usr/bin:/bin"})
    ok = p.returncode == 1 and "already in use" in p.stderr and "[launcher] serving" not in p.stderr
    return ok, f"exit {p.returncode}: {p.stderr.strip().splitlines()[0] if p.stderr.strip() else ''}"


def probe_backlog(s, n=1000):
    """A thousand parallel commands are all answered (none reset)."""
    results = []
    lock = threading.Lock()

    def one():
        try:
            st, body = s.invoke("take_start_view")
            r = st == 200
        except OSError:
            r = False
        with lock:
            results.append(r)

    threads = [threading.Thread(target=one) for _ in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    failed = results.count(False)
    return failed == 0, f"{n - failed}/{n} answered"


PROBES = [probe_chunked_body_limit, probe_json_nesting, probe_slow_headers, probe_event_streams,
          probe_exclusive_bind, probe_backlog]

s = Served(launcher)
held_all = True
try:
    for probe in PROBES:
        try:
            ok, detail = probe(s)
        except Exception as e:  # a probe that breaks the server did not hold
            ok, detail = False, f"{type(e).__name__}: {e}"
        held_all &= ok
        print(f"{'held  ' if ok else 'FAILED'}  {probe.__doc__.strip()}  ({detail})", flush=True)
finally:
    s.stop()
sys.exit(0 if held_all else 1)
PY
