#!/usr/bin/env bash
# Measures the browser shell's rows against their peers in one run and prints each as a ratio:
#   round trip on a reused connection   vs the same call on a new connection
#   page load (all four assets, cold)   vs python3 -m http.server serving the same files
#   page reload (validators)            vs the cold load
#   start to first answered command     vs python3 -m http.server start to first answer
#   build lines to the event stream     vs the same build script piped to cat
#   event stream, one reader that never reads: memory of the launcher above idle
#   memory idle and after 1,000 commands
# Medians of alternating runs with their spread (lowest–highest); the machine is shared, so the
# ratios are the figures that hold. The launcher's update check goes to a closed loopback port.
#   scripts/measure-shell.sh [path/to/torvane2-launcher] [lines] [build runs, default 5]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec python3 - "$@" <<PY
import gzip, json, os, shutil, socket, statistics, subprocess, sys, tempfile, threading, time
import urllib.request
sys.path.insert(0, "$here")
from shell_common import ROOT, Served as _Served, find_launcher, median, read_reply
from bench_common import no_network_env, spread


def Served(launcher, env=None):
    """A launcher serving in a sandbox whose update check reaches nothing."""
    return _Served(launcher, {**no_network_env(), **(env or {})})


launcher = find_launcher(sys.argv[1] if len(sys.argv) > 1 and sys.argv[1] else None)
lines = int(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2] else 500000
build_runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
build = os.path.dirname(launcher)


def row(name, now, peer, unit, target, scale=1.0):
    """Medians of the two lists with their spread, and the ratio of the medians."""
    now, peer = [v * scale for v in now], [v * scale for v in peer]
    print(f"{name:<42} {spread(now, digits=3):>26} {unit:<3} peer {spread(peer, digits=3):>26} "
          f"{unit:<3} ratio {statistics.median(now) / statistics.median(peer):6.2f}x  (target {target})",
          flush=True)


def round_trip(s, n=300):
    keep = s.connect()
    reused, fresh = [], []
    for _ in range(n):
        t0 = time.perf_counter()
        s.invoke("take_start_view", sock=keep)
        reused.append(time.perf_counter() - t0)
        t0 = time.perf_counter()
        s.invoke("take_start_view")
        fresh.append(time.perf_counter() - t0)
    keep.close()
    row("command on a reused connection", reused, fresh, "ms", "within 2x", 1e3)


ASSETS = ["/", "/app.js", "/style.css", "/oswald.woff2"]


def load(port, host_headers, etags=None):
    """All four assets, one connection each (python's server closes after every reply)."""
    got = {}
    t0 = time.perf_counter()
    for a in ASSETS:
        c = socket.create_connection(("127.0.0.1", port))
        extra = "Accept-Encoding: gzip, deflate\r\n"
        if etags and etags.get(a):
            extra += f"If-None-Match: {etags[a]}\r\n"
        c.sendall(f"GET {a} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n{extra}\r\n".encode())
        st, head, body = read_reply(c)
        tag = [l.split(":", 1)[1].strip() for l in head.split("\r\n") if l.lower().startswith("etag:")]
        got[a] = (st, tag[0] if tag else None, len(body))
        c.close()
    dt = time.perf_counter() - t0
    return dt, got


def page_load(s, n=30):
    # The peer: the same files from python's static server.
    d = tempfile.mkdtemp()
    for name, src in [("index.html", f"{ROOT}/ui/index.html"), ("app.js", f"{build}/ui/app.js"),
                      ("style.css", f"{ROOT}/ui/style.css"),
                      ("oswald.woff2", f"{ROOT}/ui/node_modules/@fontsource-variable/oswald/files/oswald-latin-wght-normal.woff2")]:
        shutil.copy(src, os.path.join(d, name))
    peer = subprocess.Popen([sys.executable, "-m", "http.server", "0", "--bind", "127.0.0.1", "-d", d],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = peer.stdout.readline()
    pport = int(line.split("port ")[1].split(" ")[0])
    cold, peer_t, reload_t = [], [], []
    etags = None
    for _ in range(n):
        t, got = load(s.port, None)
        cold.append(t)
        etags = {a: v[1] for a, v in got.items()}
        t, again = load(s.port, None, etags)
        reload_t.append(t)
        t, _ = load(pport, None)
        peer_t.append(t)
    peer.terminate()
    sizes = {a: v[2] for a, v in got.items()}
    row("page load, four assets (gzip)", cold, peer_t, "ms", "ready under 150 ms", 1e3)
    row("page reload with validators", reload_t, cold, "ms", "304s cost nothing", 1e3)
    print(f"    bytes sent: {sizes}; reload statuses: {sorted(set(v[0] for v in again.values()))}")


def start_to_answer(n=11):
    mine, peer = [], []
    for _ in range(n):
        t0 = time.perf_counter()
        s = Served(launcher)
        s.invoke("take_start_view")
        mine.append(time.perf_counter() - t0)
        s.stop()
        t0 = time.perf_counter()
        p = subprocess.Popen([sys.executable, "-m", "http.server", "0", "--bind", "127.0.0.1", "-d", "/tmp"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        port = int(p.stdout.readline().split("port ")[1].split(" ")[0])
        urllib.request.urlopen(f"http://127.0.0.1:{port}/").read()
        peer.append(time.perf_counter() - t0)
        p.terminate()
        p.wait()
    row("start to first answered command", mine, peer, "ms", "within 1.2x", 1e3)


def sandbox():
    d = tempfile.mkdtemp(prefix="tor-measure-")
    out = subprocess.run([f"{build}/tests/torvane_sandbox", d], capture_output=True, text=True, check=True)
    env = dict(l.split("=", 1) for l in out.stdout.splitlines() if "=" in l)
    return d, env


def events_reader(s, done, counts, rcvbuf=0, read=True):
    c = s.connect(rcvbuf)
    c.sendall(s.head("GET", "/events"))
    if not read:
        return c
    buf = b""
    while True:
        data = c.recv(1 << 20)
        if not data:
            break
        buf += data
        counts["lines"] += buf.count(b"event: rebuild-line\n")
        if b"event: lines-missed" in buf:
            counts["missed"] = True
        if b"event: rebuild-exit" in buf:
            done.set()
            break
        buf = buf[buf.rfind(b"\n\n") + 2:] if b"\n\n" in buf else buf
    c.close()


def build_lines(runs=build_runs):
    d, env = sandbox()
    env["TOR_STANDIN_COUNTERS"] = str(lines)
    port_dir = os.path.join(d, "port")
    mine, peer = [], []
    for _ in range(runs):
        s = Served(launcher, env)
        st, settings = s.invoke("get_settings")
        settings["value"]["portDir"] = port_dir
        s.invoke("save_settings", {"settings": settings["value"]})
        done, counts = threading.Event(), {"lines": 0, "missed": False}
        t = threading.Thread(target=events_reader, args=(s, done, counts))
        t.start()
        time.sleep(0.2)
        t0 = time.perf_counter()
        st, r = s.invoke("start_rebuild", {"req": {"steps": ["toolkit"]}})
        assert r.get("ok"), r
        done.wait(600)
        mine.append(time.perf_counter() - t0)
        t.join()
        s.stop()
        e = dict(os.environ, **env)
        t0 = time.perf_counter()
        subprocess.run(f"sh tools/rebuild.sh toolkit | cat > /dev/null", shell=True, cwd=port_dir, env=e, check=False)
        peer.append(time.perf_counter() - t0)
    row(f"build lines to the event stream ({lines // 1000}k)", mine, peer, "s", "<= 1.15x")
    print(f"    a reading reader got {counts['lines']} lines, missed marker: {counts['missed']}")
    return d, env, port_dir


def stuck_reader(d, env, port_dir):
    s = Served(launcher, env)
    st, settings = s.invoke("get_settings")
    settings["value"]["portDir"] = port_dir
    s.invoke("save_settings", {"settings": settings["value"]})
    idle = s.rss_kib()
    c = events_reader(s, None, None, rcvbuf=4096, read=False)
    done, counts = threading.Event(), {"lines": 0, "missed": False}
    t = threading.Thread(target=events_reader, args=(s, done, counts))
    t.start()
    time.sleep(0.2)
    s.invoke("start_rebuild", {"req": {"steps": ["toolkit"]}})
    done.wait(600)
    t.join()
    peak = s.rss_kib("VmHWM")
    after = s.rss_kib()
    c.close()
    s.stop()
    print(f"{'event stream, reader that never reads':<42} idle {idle / 1024:.1f} MiB, peak {peak / 1024:.1f} MiB "
          f"(+{(peak - idle) / 1024:.1f} MiB), after {after / 1024:.1f} MiB  (target: a fixed bound)", flush=True)


def memory_under_commands():
    s = Served(launcher)
    time.sleep(0.3)
    idle = s.rss_kib()
    keep = s.connect()
    for i in range(1000):
        s.invoke("get_settings", sock=keep if i % 2 else None)
    after = s.rss_kib()
    for i in range(1000):
        s.invoke("get_settings", sock=keep if i % 2 else None)
    after2 = s.rss_kib()
    keep.close()
    s.stop()
    print(f"{'memory: idle / 1,000 / 2,000 commands':<42} {idle / 1024:.1f} / {after / 1024:.1f} / {after2 / 1024:.1f} MiB"
          f"  (target: flat)", flush=True)


s = Served(launcher)
try:
    round_trip(s)
    page_load(s)
finally:
    s.stop()
start_to_answer()
memory_under_commands()
d, env, port_dir = build_lines()
try:
    stuck_reader(d, env, port_dir)
finally:
    shutil.rmtree(d, ignore_errors=True)
PY
