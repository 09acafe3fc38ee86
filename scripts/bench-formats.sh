#!/usr/bin/env bash
# Times the codecs against the peer tools on the same inputs, in one run, and prints medians and
# ratios (peer time / our time: above 1 means we are faster):
#   ZIP write of the 64 MiB mixed set   vs  zip -6 -X -r (and the two archive sizes)
#   ZIP read with CRC checks            vs  unzip -tq on the same archive
#   PPM-to-PNG of a 1280x720 frame      vs  ImageMagick convert frame.ppm frame.png
# Usage: scripts/bench-formats.sh [repetitions, default 7]
# TOR_BENCH_BUILD_DIR overrides the release build folder (default build/bench-formats).
set -euo pipefail

reps="${1:-7}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOR_BENCH_BUILD_DIR:-$root/build/bench-formats}"
for tool in zip unzip convert python3; do
  command -v "$tool" >/dev/null || { echo "bench-formats: $tool is missing" >&2; exit 1; }
done

cd "$root"
cmake --preset release -B "$build" -DTOR_BENCH=ON -DTOR_TESTS=OFF >/dev/null
cmake --build "$build" --target torvane_bench -j"${TOR_BENCH_BUILD_JOBS:-2}"

work="$(mktemp -d "${TMPDIR:-/tmp}/tor-bench-formats.XXXXXX")"
trap 'rm -rf "$work"' EXIT

TOR_FORMATS_BENCH_DIR="$work" "$build/bench/torvane_bench" \
  --benchmark_filter='^BM_(ZipWrite64MiB|ZipRead64MiB|PpmToPng720p|PngEncode1024|Base64_2MiB)(/real_time)?$' \
  --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$work/ours.json" --benchmark_out_format=json >/dev/null

python3 - "$work" "$reps" <<'PY'
import json, os, statistics, subprocess, sys, time

work, reps = sys.argv[1], int(sys.argv[2])
ours = {}
for b in json.load(open(os.path.join(work, "ours.json")))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        ours[b["run_name"].split("/")[0]] = (b["real_time"] * scale, b)

def median_ms(cmd, before=None):
    times = []
    for _ in range(reps):
        if before:
            before()
        start = time.perf_counter()
        subprocess.run(cmd, cwd=work, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append((time.perf_counter() - start) * 1e3)
    return statistics.median(times)

peer_zip = os.path.join(work, "peer.zip")
def remove_peer_zip():
    if os.path.exists(peer_zip):
        os.remove(peer_zip)

rows = [
    ("ZIP write 64 MiB", "BM_ZipWrite64MiB", "zip -6 -X -r",
     median_ms(["sh", "-c", "cd tree && exec zip -q -6 -X -r ../peer.zip ."], remove_peer_zip)),
    ("ZIP read 64 MiB (CRC)", "BM_ZipRead64MiB", "unzip -tq", median_ms(["unzip", "-tq", "ours.zip"])),
    ("PPM to PNG 1280x720", "BM_PpmToPng720p", "convert", median_ms(["convert", "frame.ppm", "frame.png"])),
]
print(f"medians of {reps} runs")
print(f"{'case':24} {'ours ms':>9} {'peer':>14} {'peer ms':>9} {'ratio':>7}")
for label, bench, peer, peer_ms in rows:
    mine = ours[bench][0]
    print(f"{label:24} {mine:9.1f} {peer:>14} {peer_ms:9.1f} {peer_ms / mine:6.2f}x")
for label, bench in (("PNG encode 1024x1024", "BM_PngEncode1024"), ("Base64 2 MiB", "BM_Base64_2MiB")):
    print(f"{label:24} {ours[bench][0]:9.2f}")
ours_size = os.path.getsize(os.path.join(work, "ours.zip"))
peer_size = os.path.getsize(peer_zip)
print(f"archive bytes: ours {ours_size}, zip -6 -X {peer_size} (ours/peer {ours_size / peer_size:.4f})")
png_ours = os.path.getsize(os.path.join(work, "frame.png"))
print(f"frame PNG bytes from convert: {png_ours}")
PY
