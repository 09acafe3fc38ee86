// Codec benchmarks: ZIP write and read of a 64 MiB mixed archive, PNG encode of 1024 x 1024,
// PPM-to-PNG of a 1280 x 720 frame and Base64 of 2 MiB. With TOR_FORMATS_BENCH_DIR set, the inputs
// are also left there as files (tree/, frame.ppm; tree/ is always written, for the write from files) and the archive as ours.zip, so
// scripts/bench-formats.sh can time the peer tools on exactly the same bytes.
#include <benchmark/benchmark.h>
#include <sys/time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "formats/base64.hpp"
#include "formats/frame.hpp"
#include "formats/png.hpp"
#include "formats/zipfile.hpp"
#include "bench/peak_memory.hpp"
#include "support/formats_data.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tor::formats;

void spit(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const fs::path& bench_dir() {
  static const fs::path dir = [] {
    const char* env = std::getenv("TOR_FORMATS_BENCH_DIR");
    fs::path d = env && *env ? fs::path(env) : fs::temp_directory_path() / "tor-formats-bench";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

const std::vector<zipfile::Entry>& mixed() {
  static const std::vector<zipfile::Entry> entries = [] {
    auto e = tor::test::formats_mixed_entries();
    {
      for (const auto& f : e) {
        const fs::path p = bench_dir() / "tree" / f.name;
        spit(p, f.data);
        struct timeval tv[2] = {{static_cast<time_t>(f.mtime), 0}, {static_cast<time_t>(f.mtime), 0}};
        ::utimes(p.c_str(), tv);
      }
    }
    return e;
  }();
  return entries;
}

int64_t total_bytes(const std::vector<zipfile::Entry>& entries) {
  int64_t n = 0;
  for (const auto& e : entries) n += static_cast<int64_t>(e.data.size());
  return n;
}

void BM_ZipWrite64MiB(benchmark::State& state) {
  const auto& entries = mixed();
  const fs::path dest = bench_dir() / "ours.zip";
  for (auto _ : state) {
    auto r = zipfile::write(dest, entries);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.SetBytesProcessed(state.iterations() * total_bytes(entries));
  state.counters["archive_bytes"] = static_cast<double>(fs::file_size(dest));
}
BENCHMARK(BM_ZipWrite64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same set written from its files, as exports and report packs do: one file at a time in
// memory. Counters: the peak resident memory above the level before the first write, and what
// stays resident after the last, in MiB.
void BM_ZipWriteFiles64MiB(benchmark::State& state) {
  const auto& entries = mixed();
  const fs::path dest = bench_dir() / "ours-files.zip";
  tor::bench::PeakMemory memory;
  for (auto _ : state) {
    zipfile::Writer w(dest);
    for (const auto& e : entries)
      if (auto a = w.add_file(e.name, bench_dir() / "tree" / e.name, e.mtime); !a)
        state.SkipWithError(a.error().c_str());
    if (auto r = w.finish(); !r) state.SkipWithError(r.error().c_str());
  }
  state.SetBytesProcessed(state.iterations() * total_bytes(entries));
  state.counters["peak_MiB"] = memory.peak_mib();
  state.counters["kept_MiB"] = memory.kept_mib();
}
BENCHMARK(BM_ZipWriteFiles64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the compressing threads fixed: one (the work all on the calling thread, as before
// compression used both cores) against two. The archives must be the same bytes.
void BM_ZipWriteFilesThreads(benchmark::State& state) {
  const auto& entries = mixed();
  const unsigned threads = static_cast<unsigned>(state.range(0));
  const fs::path dest = bench_dir() / ("ours-threads-" + std::to_string(threads) + ".zip");
  for (auto _ : state) {
    zipfile::Writer w(dest);
    w.set_threads(threads);
    for (const auto& e : entries)
      if (auto a = w.add_file(e.name, bench_dir() / "tree" / e.name, e.mtime); !a)
        state.SkipWithError(a.error().c_str());
    if (auto r = w.finish(); !r) state.SkipWithError(r.error().c_str());
  }
  state.SetBytesProcessed(state.iterations() * total_bytes(entries));
  state.counters["archive_bytes"] = static_cast<double>(fs::file_size(dest));
}
BENCHMARK(BM_ZipWriteFilesThreads)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ZipRead64MiB(benchmark::State& state) {
  const auto& entries = mixed();
  const fs::path src = bench_dir() / "ours.zip";
  if (!zipfile::write(src, entries)) state.SkipWithError("write failed");
  for (auto _ : state) {
    auto r = zipfile::read(src, zipfile::kSaveImportLimits);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * total_bytes(entries));
}
BENCHMARK(BM_ZipRead64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngEncode1024(benchmark::State& state) {
  const Picture pic = tor::test::formats_picture(1024, 1024, 7);
  for (auto _ : state) {
    auto png = encode_png(pic);
    benchmark::DoNotOptimize(png);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pic.rgba.size()));
}
BENCHMARK(BM_PngEncode1024)->Unit(benchmark::kMillisecond);

void BM_PpmToPng720p(benchmark::State& state) {
  const std::string ppm = tor::test::formats_ppm(1280, 720, 11);
  if (std::getenv("TOR_FORMATS_BENCH_DIR")) spit(bench_dir() / "frame.ppm", ppm);
  for (auto _ : state) {
    auto png = ppm_to_png(ppm);
    if (!png) state.SkipWithError("conversion refused the frame");
    benchmark::DoNotOptimize(png);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ppm.size()));
}
BENCHMARK(BM_PpmToPng720p)->Unit(benchmark::kMillisecond);

void BM_Base64_2MiB(benchmark::State& state) {
  const std::string bytes = tor::test::formats_random_bytes(2u << 20, 13);
  for (auto _ : state) {
    auto text = base64(bytes);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_Base64_2MiB)->Unit(benchmark::kMicrosecond);

}  // namespace
