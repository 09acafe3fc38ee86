// Reports are analysed and packed while the user waits: triage of a long game log against the
// speed of a plain grep over the same file, and packing a report full of frames against
// ImageMagick plus zip doing the same job. The peers run in the same process run, on the same
// files, so the figures are side by side.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/peak_memory.hpp"
#include "report/archive.hpp"
#include "report/reports.hpp"
#include "report/summarise.hpp"
#include "support/formats_data.hpp"

namespace {

namespace fs = std::filesystem;

fs::path temp_folder() {
  std::string folder = (fs::temp_directory_path() / "tor-bench-XXXXXX").string();
  if (!::mkdtemp(folder.data())) std::abort();
  return folder;
}

// A stamped game log: mostly ordinary lines, a few percent warnings and errors from templates
// that differ only in numbers (repeated issues), and some with a unique word (distinct issues).
std::string game_log(size_t size) {
  static const char* const ordinary[] = {
      "[cellSysutil] frame # presented, # draws, # ms",
      "[RSX FPS] display=#.# present=#.# frame=#.##ms",
      "[io] read /dev_hdd0/game/BTUS40417/USRDIR/data/level_#.pak offset # size #",
      "[audio] voice # started: bank sfx_#, cue #",
      "[thread] worker # idle # us, # jobs done",
  };
  static const char* const problems[] = {
      "[lv2] error: sys_fs_open(/dev_hdd0/game/BTUS40417/USRDIR/cfg#.bin) failed with 0x#",
      "[ppu] warning: unimplemented syscall 0x# (#)",
      "[rsx] texture 0x# not found, using fallback #",
      "[spu] Stub called: cellSpursAttributeSetNamePrefix(#)",
      "[ppu] fatal: assert at 0x# in thread #",
  };
  tor::test::FormatsRng rng(7);
  std::string out;
  out.reserve(size + 512);
  uint64_t ms = 0;
  char stamp[32];
  while (out.size() < size) {
    ms += rng.below(30);
    std::snprintf(stamp, sizeof stamp, "[%8.2f] ", static_cast<double>(ms) / 1000.0);
    out += stamp;
    unsigned pick = rng.below(100);
    const char* tpl = pick < 93 ? ordinary[rng.below(5)] : problems[rng.below(5)];
    for (const char* c = tpl; *c; ++c) {
      if (*c == '#')
        out += std::to_string(rng.below(100000));
      else
        out += *c;
    }
    if (pick == 99) out += " in module m" + std::to_string(rng.next() % 1000000) + "x";  // distinct
    out += '\n';
  }
  return out;
}

void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The command's wall time; a failing command stops the benchmark with its status.
double run_seconds(benchmark::State& state, const std::string& command) {
  auto t0 = std::chrono::steady_clock::now();
  int rc = std::system(command.c_str());
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (rc != 0) state.SkipWithError(("exit status " + std::to_string(rc) + ": " + command).c_str());
  return secs;
}

struct TriageFiles {
  fs::path dir = temp_folder();
  fs::path report = dir / "20250314-093005";
  size_t bytes = 200u << 20;
  TriageFiles() {
    fs::create_directories(report);
    write(report / "game.log", game_log(bytes));
  }
  ~TriageFiles() { fs::remove_all(dir); }
};

TriageFiles& triage_files() {
  static TriageFiles f;
  return f;
}

void BM_TriageLog200MiB(benchmark::State& state) {
  auto& f = triage_files();
  for (auto _ : state) {
    auto t = tor::report::summarise(f.report);
    if (!t) state.SkipWithError(t.error().c_str());
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_TriageLog200MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The analysis alone, on the log in memory: what the pass over the lines costs without the read.
void BM_TriageAnalyseInMemory200MiB(benchmark::State& state) {
  static const std::string log = game_log(200u << 20);
  for (auto _ : state) benchmark::DoNotOptimize(tor::report::analyse(log));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_TriageAnalyseInMemory200MiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// The count goes to a file: with its output on /dev/null GNU grep stops at the first match.
void BM_GrepCountErrorFail200MiB(benchmark::State& state) {
  auto& f = triage_files();
  const std::string cmd = "grep -ciE 'error|fail' '" + (f.report / "game.log").string() + "' >'" +
                          (f.dir / "count").string() + "'";
  for (auto _ : state) state.SetIterationTime(run_seconds(state, cmd));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_GrepCountErrorFail200MiB)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// grep with every word triage looks for, for a like-for-like figure.
void BM_GrepCountAllTriageWords200MiB(benchmark::State& state) {
  auto& f = triage_files();
  const std::string cmd =
      "grep -ciE 'error|fail|fatal|abort|panic|exception|crash|assert|warn|stub|unimplemented|"
      "missing|unresolved|not found|\\[RSX FPS\\] display=' '" +
      (f.report / "game.log").string() + "' >'" + (f.dir / "count").string() + "'";
  for (auto _ : state) state.SetIterationTime(run_seconds(state, cmd));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_GrepCountAllTriageWords200MiB)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

constexpr int kFrames = 40;

struct PackFiles {
  fs::path dir = temp_folder();
  fs::path report = dir / "20250314-093005";
  PackFiles() {
    fs::create_directories(report / "shots");
    for (int i = 0; i < kFrames; ++i)
      write(report / "shots" / ("shot" + std::to_string(i + 1) + ".ppm"),
            tor::test::formats_ppm(1280, 720, static_cast<uint64_t>(i)));
  }
  ~PackFiles() { fs::remove_all(dir); }
};

PackFiles& pack_files() {
  static PackFiles f;
  return f;
}

void BM_Pack40Frames1280x720(benchmark::State& state) {
  auto& f = pack_files();
  for (auto _ : state) {
    auto size = tor::report::pack(f.report, f.dir / "report.zip", "/nowhere");
    if (!size) state.SkipWithError(size.error().c_str());
  }
}
BENCHMARK(BM_Pack40Frames1280x720)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same job with outside tools: ImageMagick converts each frame, zip -6 packs the PNGs.
void BM_ImageMagickAndZip40Frames(benchmark::State& state) {
  auto& f = pack_files();
  const char* convert = "/usr/bin/convert";
  if (::access(convert, X_OK) != 0 || std::system("command -v zip >/dev/null 2>&1") != 0) {
    state.SkipWithError("ImageMagick's convert or zip is not installed");
    return;
  }
  const fs::path out = f.dir / "magick";
  std::string cmd = "set -e; rm -rf '" + out.string() + "' '" + f.dir.string() +
                    "/magick.zip'; mkdir -p '" + out.string() + "'; cd '" + out.string() +
                    "'; for i in $(seq 1 " + std::to_string(kFrames) + "); do " + convert + " '" +
                    (f.report / "shots").string() +
                    "'/shot$i.ppm shot$i.png; done; zip -6 -q -r ../magick.zip .";
  for (auto _ : state) state.SetIterationTime(run_seconds(state, cmd));
}
BENCHMARK(BM_ImageMagickAndZip40Frames)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// A report folder holding one game log of `mib` MiB, written a piece at a time and made once per
// size: the archive and the triage at growing sizes, with their memory. TOR_REPORT_BENCH_DIR
// names the folder (scripts/bench-report.sh times the peers on the same files there).
fs::path big_log_report(int64_t mib) {
  const char* env = std::getenv("TOR_REPORT_BENCH_DIR");
  static const fs::path base = env && *env ? fs::path(env) : temp_folder();
  const fs::path report = base / ("log-" + std::to_string(mib)) / "20250314-093005";
  const fs::path log = report / "game.log";
  std::error_code ec;
  if (fs::file_size(log, ec) == static_cast<uintmax_t>(mib) << 20) return report;
  fs::create_directories(report);
  std::string piece = game_log(8u << 20);
  // The home folder appears now and then, as in a real log, so hiding it costs what it costs.
  for (size_t at = 0; (at = piece.find("/dev_hdd0/game", at)) != std::string::npos; at += 4096)
    piece.replace(at, 14, "/home/player/x");
  std::ofstream out(log, std::ios::binary);
  for (uint64_t left = static_cast<uint64_t>(mib) << 20; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
    out.write(piece.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  return report;
}

// The debug report archive of a folder holding a log of 1 MiB, 100 MiB and 1 GiB: its time and
// its peak memory above the level before it (MiB), which must not grow with the log. The packing
// alone: the analysis the command brings up to date alongside, the browser shell's round trip and
// the command's own steps are left out; scripts/measure-report-zip.sh times report_zip as the
// page calls it against zip -6.
void BM_PackReportLog(benchmark::State& state) {
  const fs::path report = big_log_report(state.range(0));
  const fs::path dest = report.parent_path() / "report.zip";
  tor::bench::PeakMemory memory;
  for (auto _ : state) {
    auto size = tor::report::pack(report, dest, "/home/player");
    if (!size) state.SkipWithError(size.error().c_str());
  }
  state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
  state.counters["peak_MiB"] = memory.peak_mib();
  state.counters["kept_MiB"] = memory.kept_mib();
}
BENCHMARK(BM_PackReportLog)
    ->ArgName("MiB")
    ->Arg(1)
    ->Arg(100)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Triage of the same logs from the file, with its peak memory.
void BM_TriageReportLog(benchmark::State& state) {
  const fs::path report = big_log_report(state.range(0));
  tor::bench::PeakMemory memory;
  for (auto _ : state) {
    auto t = tor::report::summarise(report);
    if (!t) state.SkipWithError(t.error().c_str());
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
  state.counters["peak_MiB"] = memory.peak_mib();
}
BENCHMARK(BM_TriageReportLog)
    ->ArgName("MiB")
    ->Arg(1)
    ->Arg(100)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
