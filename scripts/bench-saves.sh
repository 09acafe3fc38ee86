#!/usr/bin/env bash
# Import of 10 / 100 / 300 / 1000 save slots of 64 KiB from one ZIP archive against unzip of the same
# archive, runs alternated (ours in a process of its own, then unzip), each figure the median of
# the runs with its spread, and the ratio of the medians (ours / unzip: target <= 1.5 at any count);
# then the refusal of an archive of 100,000 tiny slots, against the time of a small import.
# Usage: scripts/bench-saves.sh [repetitions, default 5]
# TOR_BENCH_BUILD_DIR overrides the release build folder (default build/bench-formats).
set -euo pipefail

reps="${1:-5}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOR_BENCH_BUILD_DIR:-$root/build/bench-formats}"
for tool in unzip python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench-saves: $tool is missing" >&2; exit 1; }
done

cd "$root"
cmake --preset release -B "$build" -DTOR_BENCH=ON -DTOR_TESTS=OFF >/dev/null
cmake --build "$build" --target torvane_bench -j"${TOR_BENCH_BUILD_JOBS:-2}"

work="$(mktemp -d "${TMPDIR:-/tmp}/tor-bench-saves.XXXXXX")"
trap 'rm -rf "$work"' EXIT

PYTHONPATH="$root/scripts" python3 - "$build/bench/torvane_bench" "$work" "$reps" <<'PY'
import os, statistics, subprocess, sys
from bench_common import alternate, no_network_env, ours, peer, spread

binary, work, reps = sys.argv[1], sys.argv[2], int(sys.argv[3])
env = {"TOR_SAVES_BENCH_DIR": work, **no_network_env()}
print(f"import of N slots of 64 KiB: medians of {reps} alternated runs (lowest–highest)")
print(f"{'slots':>6} {'ours ms':>22} {'unzip ms':>22} {'ratio':>6} {'target':>7}")
for n in (10, 100, 300, 1000):
    name = f"BM_ImportSlots/slots:{n}/real_time"
    folder = os.path.join(work, f"import-{n}")
    out = os.path.join(folder, "unzipped")
    def clear():
        subprocess.run(["rm", "-rf", out], check=True)
    a, b = alternate(reps, lambda: ours(binary, name, env)[0],
                     lambda: peer(["unzip", "-q", "-o", "slots.zip", "-d", out], folder, clear)[0])
    ratio = statistics.median(a) / statistics.median(b)
    print(f"{n:>6} {spread(a):>22} {spread(b):>22} {ratio:5.2f}x {'<= 1.5':>7}")
    if n == 10:
        small = a
refused = [ours(binary, "BM_ImportRefused100000Slots/real_time", env)[0] for _ in range(reps)]
print(f"an archive of 100,000 tiny slots refused in {spread(refused, digits=2)} ms; "
      f"a 10-slot import takes {spread(small)} ms (target: about the same)")
PY
