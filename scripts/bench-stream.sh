#!/usr/bin/env bash
# Times the streaming paths against their peers on the same inputs, in one run, and prints medians
# with their spread and ratios of the medians (our time / peer time: below 1 means we are faster).
# Runs alternate: one run of ours in a process of its own, then the peer's whole process; the
# peer's memory is its own peak resident size (GNU time's %M), ours the peak above idle:
#   game output to the log, 200 MiB       vs  the game piped to cat (and the lag of a quiet line)
#   export of 240 MiB of saves to ZIP     vs  zip -r -6, with the peak memory above idle of both
#                                         (the most a save archive holds: 256 MiB)
#   ZIP write of the 64 MiB mixed set     vs  zip -r -6 -X, from files, with the peak memory of both
#   the same on two threads               vs  tar | pigz -6 -p 2 (when pigz is installed)
#   backup of 10 save slots               vs  cp -a of the same slots
# Usage: scripts/bench-stream.sh [repetitions, default 5]
# TOR_BENCH_BUILD_DIR overrides the release build folder (default build/bench-formats).
# The inputs (about 0.6 GiB) are made in a temporary folder and removed at the end.
set -euo pipefail

reps="${1:-5}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOR_BENCH_BUILD_DIR:-$root/build/bench-formats}"
for tool in zip cp cat python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench-stream: $tool is missing" >&2; exit 1; }
done

cd "$root"
cmake --preset release -B "$build" -DTOR_BENCH=ON -DTOR_TESTS=OFF >/dev/null
cmake --build "$build" --target torvane_bench -j"${TOR_BENCH_BUILD_JOBS:-2}"

work="$(mktemp -d "${TMPDIR:-/tmp}/tor-bench-stream.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/logs" "$work/saves" "$work/formats"

PYTHONPATH="$root/scripts" python3 - "$build/bench/torvane_bench" "$work" "$reps" <<'PY'
import filecmp, os, shutil, statistics, subprocess, sys
from bench_common import alternate, no_network_env, ours, peer, spread

binary, work, reps = sys.argv[1], sys.argv[2], int(sys.argv[3])
env = {"TOR_LOGS_BENCH_DIR": os.path.join(work, "logs"), "TOR_SAVES_BENCH_DIR": os.path.join(work, "saves"),
       "TOR_FORMATS_BENCH_DIR": os.path.join(work, "formats"), **no_network_env()}

def remove(path):
    return lambda: subprocess.run(["rm", "-rf", path], check=True)

def run(name):
    return lambda: ours(binary, name, env)

# The fixtures (240 MiB of saves, the 64 MiB tree, the slots) are made by the first run of each.
for name in ("BM_ExportSaves240MiB/iterations:1/real_time", "BM_ZipWriteFiles64MiB/real_time",
             "BM_Backup10Slots/real_time"):
    run(name)()

savedata = os.path.join(work, "saves/export/play/dev_hdd0/home/00000001/savedata")
tree = os.path.join(work, "formats/tree")
slots = os.path.join(work, "saves/backup/play/dev_hdd0/home/00000001/savedata")
rows = [
    ("game output 200 MiB to log", "BM_StampFlood200MiB/real_time", "cat",
     lambda: (ours(binary, "BM_CatFlood200MiB/real_time", env)[0], 0.0), "<= 1.3"),
    ("export 240 MiB of saves", "BM_ExportSaves240MiB/iterations:1/real_time", "zip -r -6",
     lambda: peer(["zip", "-q", "-r", "-6", "../peer.zip", "."], savedata,
                  remove(os.path.join(savedata, "../peer.zip"))), "< 1"),
    ("ZIP write 64 MiB from files", "BM_ZipWriteFiles64MiB/real_time", "zip -r -6 -X",
     lambda: peer(["zip", "-q", "-r", "-6", "-X", "../peer.zip", "."], tree,
                  remove(os.path.join(work, "formats/peer.zip"))), "<= 1"),
    ("ZIP write 64 MiB, 2 threads", "BM_ZipWriteFilesThreads/threads:2/real_time", "tar|pigz -p2",
     lambda: peer(["sh", "-c", "tar -cf - . | pigz -6 -p 2 > ../peer.tgz"], tree), "-"),
    ("backup of 10 slots", "BM_Backup10Slots/real_time", "cp -a",
     lambda: peer(["cp", "-a", slots, os.path.join(work, "cp-copy")], work,
                  remove(os.path.join(work, "cp-copy"))), "<= 1.3"),
]
if not shutil.which("pigz"):
    rows = [r for r in rows if "pigz" not in r[2]]
print(f"medians of {reps} alternated runs (lowest–highest); ratio = ours / peer")
print(f"{'case':28} {'ours ms':>24} {'peer':>12} {'peer ms':>24} {'ratio':>6} {'target':>7}")
memory = {}
for label, bench, peer_name, peer_run, target in rows:
    a, b = alternate(reps, run(bench), peer_run)
    mine, theirs = [t for t, _ in a], [t for t, _ in b]
    memory[bench] = ([r.get("peak_MiB", 0.0) for _, r in a], [m for _, m in b])
    ratio = statistics.median(mine) / statistics.median(theirs)
    print(f"{label:28} {spread(mine):>24} {peer_name:>12} {spread(theirs):>24} {ratio:5.2f}x {target:>7}")
threads = {n: [ours(binary, f"BM_ZipWriteFilesThreads/threads:{n}/real_time", env) for _ in range(reps)]
           for n in (1, 2)}
one, two = ([t for t, _ in threads[n]] for n in (1, 2))
# The archives of the last runs, byte for byte: the thread count must not change them.
same = filecmp.cmp(os.path.join(work, "formats/ours-threads-1.zip"),
                   os.path.join(work, "formats/ours-threads-2.zip"), shallow=False)
print(f"ZIP write 64 MiB, 1 thread {spread(one)} ms, 2 threads {spread(two)} ms: "
      f"{statistics.median(two) / statistics.median(one):.2f}x (target <= 0.6); same bytes: {same}")
lag = [ours(binary, "BM_StampLineLag/iterations:1/real_time", env)[1] for _ in range(reps)]
print(f"quiet game, line to log: median {spread([r['lag_median_ms'] for r in lag])} ms, "
      f"largest {spread([r['lag_max_ms'] for r in lag])} ms (target 20 ms)")
for label, bench in (("export 240 MiB", "BM_ExportSaves240MiB/iterations:1/real_time"),
                     ("ZIP write 64 MiB", "BM_ZipWriteFiles64MiB/real_time")):
    mine, theirs = memory[bench]
    print(f"{label} memory: ours peak {spread(mine)} MiB above idle (target < 64), peer peak "
          f"resident {spread(theirs)} MiB")
ours_zip = os.path.getsize(os.path.join(work, "saves/export/ours.zip"))
peer_zip = os.path.getsize(os.path.join(savedata, "../peer.zip")) if os.path.exists(
    os.path.join(savedata, "../peer.zip")) else 0
if peer_zip:
    print(f"export archive bytes: ours {ours_zip}, zip -6 {peer_zip} (ours/peer {ours_zip / peer_zip:.4f})")
PY
