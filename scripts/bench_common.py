"""Shared by the measuring scripts: our side is one run of a benchmark in its own process, the
peer is its whole process under /usr/bin/time, and the two alternate run by run, so a busy moment
of the machine falls on both. Every figure is a median with its spread (lowest and highest)."""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def spread(values, unit="", digits=1):
    """ "median (lowest–highest)" of the values."""
    med = statistics.median(values)
    return f"{med:.{digits}f}{unit} ({min(values):.{digits}f}–{max(values):.{digits}f})"


def ours(binary, name, env):
    """One run of the benchmark named exactly `name` (e.g. BM_ImportSlots/slots:100/real_time) in a
    process of its own, one iteration unless the benchmark fixes its own count: the work done once,
    cold, as a user's one call meets it, not the mean of a warm loop. (milliseconds, the
    benchmark's counters)."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        p = subprocess.run([binary, f"--benchmark_filter=^{name}$", "--benchmark_repetitions=1",
                            "--benchmark_min_time=0.000001",
                            f"--benchmark_out={out.name}", "--benchmark_out_format=json"],
                           env={**os.environ, **env}, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
        if p.returncode != 0:
            sys.exit(f"bench: {name} failed with status {p.returncode}\n{p.stderr}")
        runs = [b for b in json.load(open(out.name))["benchmarks"] if b.get("run_type") == "iteration"]
    if not runs:
        sys.exit(f"bench: no run of {name}")
    b = runs[0]
    if b.get("error_occurred"):
        sys.exit(f"bench: {name}: {b.get('error_message')}")
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    return b["real_time"] * scale, b


def peer(cmd, cwd, before=None):
    """The whole peer process: (wall milliseconds, its own peak resident size in MiB). The peak comes
    from GNU time's %M, which reads the peer's own resource usage, not the measuring script's."""
    if before:
        before()
    with tempfile.NamedTemporaryFile(suffix=".txt") as mem:
        start = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", mem.name, *cmd], cwd=cwd,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ms = (time.perf_counter() - start) * 1e3
        if p.returncode != 0:
            sys.exit(f"bench: {cmd} failed with status {p.returncode}")
        kib = int(open(mem.name).read().split()[-1])
    return ms, kib / 1024


def alternate(reps, ours_run, peer_run):
    """Runs ours, then the peer, `reps` times: their lists of results."""
    a, b = [], []
    for _ in range(reps):
        a.append(ours_run())
        b.append(peer_run())
    return a, b


def no_network_env():
    """An environment in which nothing the benchmarks start can reach the network."""
    return {"http_proxy": "http://127.0.0.1:9", "https_proxy": "http://127.0.0.1:9",
            "HTTP_PROXY": "http://127.0.0.1:9", "HTTPS_PROXY": "http://127.0.0.1:9",
            "TOR_RELEASES_API": "http://127.0.0.1:9"}
