#!/usr/bin/env bash
# Times the streaming paths against their peers on the same inputs, in one run, and prints medians
# and ratios (our time / peer time: below 1 means we are faster):
#   game output to the log, 200 MiB       vs  the game piped to cat (and the lag of a quiet line)
#   export of 1 GiB of saves to ZIP       vs  zip -r -6, with the peak memory above idle of both
#   ZIP write of the 64 MiB mixed set     vs  zip -r -6 -X, from files, with the peak memory of both
#   backup of 10 save slots               vs  cp -a of the same slots
# Usage: scripts/bench-stream.sh [repetitions, default 5]
# TOR_BENCH_BUILD_DIR overrides the release build folder (default build/bench-formats).
# The inputs (about 1.5 GiB) are made in a temporary folder and removed at the end.
set -euo pipefail

reps="${1:-5}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOR_BENCH_BUILD_DIR:-$root/build/bench-formats}"
for tool in zip cp cat python3; do
  command -v "$tool" >/dev/null || { echo "bench-stream: $tool is missing" >&2; exit 1; }
done

cd "$root"
cmake --preset release -B "$build" -DTOR_BENCH=ON -DTOR_TESTS=OFF >/dev/null
cmake --build "$build" --target torvane_bench -j"${TOR_BENCH_BUILD_JOBS:-2}"

work="$(mktemp -d "${TMPDIR:-/tmp}/tor-bench-stream.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/logs" "$work/saves" "$work/formats"

run_bench() {  # filter, repetitions, output
  TOR_LOGS_BENCH_DIR="$work/logs" TOR_SAVES_BENCH_DIR="$work/saves" \
    TOR_FORMATS_BENCH_DIR="$work/formats" "$build/bench/torvane_bench" \
    --benchmark_filter="$1" --benchmark_repetitions="$2" \
    --benchmark_format=json --benchmark_out="$3" --benchmark_out_format=json >/dev/null
}
run_bench '^BM_(StampFlood200MiB|CatFlood200MiB|ZipWriteFiles64MiB|Backup10Slots)/' "$reps" \
  "$work/fast.json"
run_bench '^BM_(StampLineLag|ExportSaves1GiB)/' "$reps" "$work/once.json"

python3 - "$work" "$reps" <<'PY'
import json, os, resource, statistics, subprocess, sys, time

work, reps = sys.argv[1], int(sys.argv[2])
runs = {}
for name in ("fast.json", "once.json"):
    for b in json.load(open(os.path.join(work, name)))["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        runs.setdefault(b["run_name"].split("/")[0], []).append((b["real_time"] * scale, b))

def ours_ms(bench):
    return statistics.median(t for t, _ in runs[bench])

def counter(bench, key, pick=max):
    return pick(b[key] for _, b in runs[bench])

def peer(cmd, cwd, before=None):
    """Median wall time (ms) and the largest peak resident size (MiB) of a command."""
    times, peaks = [], []
    for _ in range(reps):
        if before:
            before()
        start = time.perf_counter()
        p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        times.append((time.perf_counter() - start) * 1e3)
        if status != 0:
            sys.exit(f"bench-stream: {cmd} failed")
        peaks.append(usage.ru_maxrss / 1024)
    return statistics.median(times), max(peaks)

def remove(path):
    def go():
        subprocess.run(["rm", "-rf", path], check=True)
    return go

savedata = os.path.join(work, "saves/export/play/dev_hdd0/home/00000001/savedata")
export_ms, export_peak = peer(["zip", "-q", "-r", "-6", "../peer.zip", "."], savedata,
                              remove(os.path.join(savedata, "../peer.zip")))
tree = os.path.join(work, "formats/tree")
mixed_ms, mixed_peak = peer(["zip", "-q", "-r", "-6", "-X", "../peer.zip", "."], tree,
                            remove(os.path.join(work, "formats/peer.zip")))
slots = os.path.join(work, "saves/backup/play/dev_hdd0/home/00000001/savedata")
cp_ms, _ = peer(["cp", "-a", slots, os.path.join(work, "cp-copy")], work,
                remove(os.path.join(work, "cp-copy")))

print(f"medians of {reps} runs (ratio = ours / peer)")
print(f"{'case':28} {'ours ms':>9} {'peer':>12} {'peer ms':>9} {'ratio':>7} {'target':>8}")
rows = [
    ("game output 200 MiB to log", ours_ms("BM_StampFlood200MiB"), "cat",
     ours_ms("BM_CatFlood200MiB"), "<= 1.3"),
    ("export 1 GiB of saves", ours_ms("BM_ExportSaves1GiB"), "zip -r -6", export_ms, "< 1"),
    ("ZIP write 64 MiB from files", ours_ms("BM_ZipWriteFiles64MiB"), "zip -r -6 -X", mixed_ms,
     "<= 1"),
    ("backup of 10 slots", ours_ms("BM_Backup10Slots"), "cp -a", cp_ms, "<= 1.5"),
]
for label, mine, name, theirs, target in rows:
    print(f"{label:28} {mine:9.1f} {name:>12} {theirs:9.1f} {mine / theirs:6.2f}x {target:>8}")
print(f"quiet game, line to log: median {counter('BM_StampLineLag', 'lag_median_ms'):.1f} ms, "
      f"largest {counter('BM_StampLineLag', 'lag_max_ms'):.1f} ms (target 20 ms)")
print(f"export 1 GiB memory: peak {counter('BM_ExportSaves1GiB', 'peak_MiB'):.1f} MiB above idle "
      f"(target < 64), kept afterwards {counter('BM_ExportSaves1GiB', 'kept_MiB'):.1f} MiB; "
      f"zip -r -6 peak resident {export_peak:.1f} MiB")
mixed_ours = counter("BM_ZipWriteFiles64MiB", "peak_MiB")
print(f"ZIP write 64 MiB memory: ours peak {mixed_ours:.1f} MiB above idle, zip peak resident "
      f"{mixed_peak:.1f} MiB, ratio {mixed_ours / mixed_peak:.2f}x (target <= 2)")
ours_zip = os.path.getsize(os.path.join(work, "saves/export/ours.zip"))
peer_zip = os.path.getsize(os.path.join(savedata, "../peer.zip"))
print(f"export archive bytes: ours {ours_zip}, zip -6 {peer_zip} (ours/peer {ours_zip / peer_zip:.4f})")
PY
