#!/usr/bin/env bash
# Times the codecs against the peer tools on the same inputs, in one run, and prints medians with
# their spread and ratios of the medians (peer time / our time: above 1 means we are faster). Runs
# alternate: one run of ours in a process of its own, then the peer's whole process:
#   ZIP write of the 64 MiB mixed set   vs  zip -6 -X -r (and the two archive sizes)
#   ZIP read with CRC checks            vs  unzip -tq on the same archive
#   PPM-to-PNG of a 1280x720 frame      vs  ImageMagick convert frame.ppm frame.png
# Usage: scripts/bench-formats.sh [repetitions, default 7]
# TOR_BENCH_BUILD_DIR overrides the release build folder (default build/bench-formats).
set -euo pipefail

reps="${1:-7}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOR_BENCH_BUILD_DIR:-$root/build/bench-formats}"
for tool in zip unzip convert python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench-formats: $tool is missing" >&2; exit 1; }
done

cd "$root"
cmake --preset release -B "$build" -DTOR_BENCH=ON -DTOR_TESTS=OFF >/dev/null
cmake --build "$build" --target torvane_bench -j"${TOR_BENCH_BUILD_JOBS:-2}"

work="$(mktemp -d "${TMPDIR:-/tmp}/tor-bench-formats.XXXXXX")"
trap 'rm -rf "$work"' EXIT

PYTHONPATH="$root/scripts" python3 - "$build/bench/torvane_bench" "$work" "$reps" <<'PY'
import os, statistics, subprocess, sys
from bench_common import alternate, no_network_env, ours, peer, spread

binary, work, reps = sys.argv[1], sys.argv[2], int(sys.argv[3])
env = {"TOR_FORMATS_BENCH_DIR": work, **no_network_env()}

# The first runs make the fixtures the peers read: the tree, ours.zip and frame.ppm.
for name in ("BM_ZipWrite64MiB/real_time", "BM_ZipRead64MiB/real_time", "BM_PpmToPng720p"):
    ours(binary, name, env)

peer_zip = os.path.join(work, "peer.zip")
def remove_peer_zip():
    if os.path.exists(peer_zip):
        os.remove(peer_zip)

rows = [
    ("ZIP write 64 MiB", "BM_ZipWrite64MiB/real_time", "zip -6 -X -r",
     ["sh", "-c", "cd tree && exec zip -q -6 -X -r ../peer.zip ."], remove_peer_zip),
    ("ZIP read 64 MiB (CRC)", "BM_ZipRead64MiB/real_time", "unzip -tq", ["unzip", "-tq", "ours.zip"], None),
    ("PPM to PNG 1280x720", "BM_PpmToPng720p", "convert", ["convert", "frame.ppm", "frame.png"], None),
]
print(f"medians of {reps} alternated runs (lowest–highest); ratio = peer / ours")
print(f"{'case':24} {'ours ms':>22} {'peer':>14} {'peer ms':>22} {'ratio':>7}")
for label, bench, name, cmd, before in rows:
    a, b = alternate(reps, lambda: ours(binary, bench, env)[0], lambda: peer(cmd, work, before)[0])
    ratio = statistics.median(b) / statistics.median(a)
    print(f"{label:24} {spread(a):>22} {name:>14} {spread(b):>22} {ratio:6.2f}x")
for label, bench in (("PNG encode 1024x1024", "BM_PngEncode1024"), ("Base64 2 MiB", "BM_Base64_2MiB")):
    times = [ours(binary, bench, env)[0] for _ in range(reps)]
    print(f"{label:24} {spread(times, digits=2):>22}")
ours_size = os.path.getsize(os.path.join(work, "ours.zip"))
peer_size = os.path.getsize(peer_zip)
print(f"archive bytes: ours {ours_size}, zip -6 -X {peer_size} (ours/peer {ours_size / peer_size:.4f})")
print(f"frame PNG bytes from convert: {os.path.getsize(os.path.join(work, 'frame.png'))}")
PY
