#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, ASan + UBSan) and runs each one for the given number of
# seconds (default 10), starting from the seeds in fuzz/corpus/<harness>/. Fails when any harness
# finds a crash, a leak, a timeout or an out-of-memory; the reproducer is kept under
# <build>/artifacts/. New corpus entries go to <build>/corpus/, never into the committed seeds.
#   scripts/fuzz.sh 5      quick run (CI)
#   scripts/fuzz.sh 600    long run
# TOR_FUZZ_BUILD_DIR overrides the build folder (default build/fuzz).
set -euo pipefail

seconds="${1:-10}"
case "$seconds" in
  '' | *[!0-9]*) echo "usage: $0 [seconds-per-harness]" >&2; exit 2 ;;
esac

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOR_FUZZ_BUILD_DIR:-$root/build/fuzz}"
jobs="${TOR_FUZZ_BUILD_JOBS:-2}"

cd "$root"
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j"$jobs"

mkdir -p "$build/artifacts" "$build/logs"
failed=()
for src in "$root"/fuzz/*_fuzz.cpp; do
  name="$(basename "$src" .cpp)"
  exe="$build/fuzz/$name"
  seeds="$root/fuzz/corpus/$name"
  work="$build/corpus/$name"
  log="$build/logs/$name.log"
  mkdir -p "$work"
  # Disc images need the volume descriptor at 32 KiB; the other formats are small.
  case "$name" in
    iso_fuzz) max_len=65536 ;;
    png_fuzz | zip_fuzz) max_len=16384 ;;
    *) max_len=4096 ;;
  esac
  corpora=("$work")
  [ -d "$seeds" ] && corpora+=("$seeds")
  echo "[fuzz] $name for ${seconds}s"
  if ! "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len="$max_len" \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" "${corpora[@]}" >"$log" 2>&1; then
    echo "[fuzz] $name FAILED; log: $log" >&2
    tail -n 40 "$log" >&2
    failed+=("$name")
  else
    grep -E '^stat::number_of_executed_units' "$log" | sed "s/^/[fuzz] $name /" || true
  fi
done

if ((${#failed[@]})); then
  echo "[fuzz] findings in: ${failed[*]}" >&2
  exit 1
fi
echo "[fuzz] all harnesses ran ${seconds}s without findings"
