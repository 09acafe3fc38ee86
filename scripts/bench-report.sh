#!/usr/bin/env bash
# The debug report with a game log of 1 MiB, 100 MiB and 1 GiB, against the peer tools on the same
# files, runs alternated (ours in a process of its own, then the peer's whole process):
#   the report archive   vs  zip -q -6 -r of the report folder   (time; peak memory of each)
#   the triage           vs  grep -ciE with every word triage looks for (time; peak memory)
# Ours: the benchmark's time and its peak resident size above the level before the work; the
# peer: its wall time and its own peak resident size (GNU time's %M). Medians with their spread.
# Usage: scripts/bench-report.sh [repetitions, default 3]
# TOR_BENCH_BUILD_DIR overrides the release build folder (default build/bench-formats).
set -euo pipefail

reps="${1:-3}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOR_BENCH_BUILD_DIR:-$root/build/bench-formats}"
for tool in zip grep python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench-report: $tool is missing" >&2; exit 1; }
done

cd "$root"
cmake --preset release -B "$build" -DTOR_BENCH=ON -DTOR_TESTS=OFF >/dev/null
cmake --build "$build" --target torvane_bench -j"${TOR_BENCH_BUILD_JOBS:-2}"

work="$(mktemp -d "${TMPDIR:-/tmp}/tor-bench-report.XXXXXX")"
trap 'rm -rf "$work"' EXIT

PYTHONPATH="$root/scripts" python3 - "$build/bench/torvane_bench" "$work" "$reps" <<'PY'
import os, statistics, subprocess, sys
from bench_common import alternate, no_network_env, ours, peer, spread

binary, work, reps = sys.argv[1], sys.argv[2], int(sys.argv[3])
env = {"TOR_REPORT_BENCH_DIR": work, **no_network_env()}
words = ("error|fail|fatal|abort|panic|exception|crash|assert|warn|stub|unimplemented|missing|"
         "unresolved|not found|\\[RSX FPS\\] display=")
print(f"medians of {reps} alternated runs (lowest–highest); memory: ours above idle, peer whole")
print(f"{'case':22} {'ours ms':>24} {'peer ms':>24} {'ratio':>6} {'ours MiB':>18} {'peer MiB':>18}")
for mib in (1, 100, 1024):
    for label, bench, make_peer in (
        ("archive", "BM_PackReportLog", lambda folder: (
            ["sh", "-c", "rm -f ../peer.zip && exec zip -q -6 -r ../peer.zip game.log"], folder)),
        ("triage", "BM_TriageReportLog", lambda folder: (
            ["sh", "-c", f"exec grep -ciE '{words}' game.log > ../count"], folder)),
    ):
        name = f"{bench}/MiB:{mib}/iterations:1/real_time"
        folder = os.path.join(work, f"log-{mib}", "20250314-093005")
        cmd, cwd = make_peer(folder)
        a, b = alternate(reps, lambda: ours(binary, name, env), lambda: peer(cmd, cwd))
        ours_ms = [t for t, _ in a]
        ours_mib = [r["peak_MiB"] for _, r in a]
        peer_ms = [t for t, _ in b]
        peer_mib = [m for _, m in b]
        ratio = statistics.median(ours_ms) / statistics.median(peer_ms)
        print(f"{label + ' ' + str(mib) + ' MiB':22} {spread(ours_ms):>24} {spread(peer_ms):>24} "
              f"{ratio:5.2f}x {spread(ours_mib):>18} {spread(peer_mib):>18}")
print("targets: archive peak <= 64 MiB above idle at any size; triage memory flat")
PY
