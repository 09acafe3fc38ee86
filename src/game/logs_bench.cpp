// The page polls the log tail every two seconds while a game runs; the cost must not grow with
// the log. The stamper copies the game's output into the log as it comes: a flood must cost little
// more than the game piped to cat, and a quiet game's line must show up in the log at once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>
#include <filesystem>

#include "game/logs.hpp"
#include "support/formats_data.hpp"

namespace {

// A log of the given size whose last 8 MiB are real stamped lines (the rest is a hole, which
// costs nothing to make and is never read).
void make_log(const std::filesystem::path& p, int64_t size) {
  std::string lines;
  for (int i = 0; lines.size() < (8u << 20); ++i)
    lines += "[  " + std::to_string(i / 100) + ".00] [RSX FPS] display=59.9 present=60.0 frame " +
             std::to_string(i) + "\n";
  int64_t tail = std::min<int64_t>(size, static_cast<int64_t>(lines.size()));
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, size - tail) != 0 || ::lseek(fd, size - tail, SEEK_SET) < 0 ||
      ::write(fd, lines.data() + lines.size() - tail, static_cast<size_t>(tail)) != tail)
    std::abort();
  ::close(fd);
}

// In process: the read and the cleaning of the tail only. The answer's JSON, the browser shell's
// round trip and the page's fetch are left out; scripts/measure-log-read.sh times the whole
// command against tail -c of the same bytes.
void BM_ReadGameLogTail(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "tor-bench-XXXXXX").string();
  if (!::mkdtemp(folder.data())) std::abort();
  auto path = std::filesystem::path(folder) / "last.log";
  make_log(path, state.range(0));
  uint64_t limit = tor::game::log_read_limit(static_cast<uint64_t>(state.range(1)));
  for (auto _ : state) {
    auto log = tor::game::read_log_tail(path, limit);
    benchmark::DoNotOptimize(log);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(limit));
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ReadGameLogTail)
    ->ArgNames({"size", "maxBytes"})
    ->Args({1 << 20, 524288})
    ->Args({int64_t{1} << 30, 524288})
    ->Args({int64_t{1} << 30, 8 << 20});


namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path stamper_dir() {
  const char* env = std::getenv("TOR_LOGS_BENCH_DIR");
  fs::path d = env && *env ? fs::path(env) : fs::temp_directory_path() / "tor-logs-bench";
  fs::create_directories(d);
  return d;
}

// 200 MiB of game output, made once.
fs::path flood_file() {
  fs::path p = stamper_dir() / "flood.txt";
  if (!fs::exists(p) || fs::file_size(p) != (200u << 20)) {
    std::string text = tor::test::formats_log_text(200u << 20, 5);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      std::abort();
    ::close(fd);
  }
  return p;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::abort();
}

// The game (cat of 200 MiB of lines) writing into the raw file while the stamper turns it into the
// log; timed until the log is complete, as the session watcher waits for it.
void BM_StampFlood200MiB(benchmark::State& state) {
  const fs::path flood = flood_file(), raw = stamper_dir() / "last.log.raw",
                 log = stamper_dir() / "last.log";
  for (auto _ : state) {
    int raw_fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (raw_fd < 0 || log_fd < 0) std::abort();
    ::close(raw_fd);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::thread stamper(tor::game::stamp_output, raw, log_fd, Clock::now(), stop, log);
    run("exec cat '" + flood.string() + "' >> '" + raw.string() + "'");
    stop->store(true);
    stamper.join();
  }
  state.SetBytesProcessed(state.iterations() * (int64_t{200} << 20));
  state.counters["log_bytes"] = static_cast<double>(fs::file_size(log));
}
BENCHMARK(BM_StampFlood200MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the same game piped to cat into a file.
void BM_CatFlood200MiB(benchmark::State& state) {
  const fs::path flood = flood_file(), out = stamper_dir() / "cat.log";
  for (auto _ : state) run("cat '" + flood.string() + "' | cat > '" + out.string() + "'");
  state.SetBytesProcessed(state.iterations() * (int64_t{200} << 20));
}
BENCHMARK(BM_CatFlood200MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// A quiet game: single lines at random gaps of up to 60 ms. Counters: the median and the largest
// delay (ms) from a line's write into the raw file to its arrival in the log.
void BM_StampLineLag(benchmark::State& state) {
  const fs::path raw = stamper_dir() / "quiet.log.raw", log = stamper_dir() / "quiet.log";
  std::vector<double> lags;
  for (auto _ : state) {
    int raw_fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (raw_fd < 0 || log_fd < 0) std::abort();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::thread stamper(tor::game::stamp_output, raw, log_fd, Clock::now(), stop, log);
    std::mt19937 rng(3);
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 60000));
      struct stat st;
      const off_t before = ::stat(log.c_str(), &st) == 0 ? st.st_size : 0;
      const auto written = Clock::now();
      if (::write(raw_fd, "line\n", 5) != 5) std::abort();
      while (::stat(log.c_str(), &st) == 0 && st.st_size == before)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      lags.push_back(std::chrono::duration<double, std::milli>(Clock::now() - written).count());
    }
    stop->store(true);
    stamper.join();
    ::close(raw_fd);
  }
  std::sort(lags.begin(), lags.end());
  state.counters["lag_median_ms"] = lags[lags.size() / 2];
  state.counters["lag_max_ms"] = lags.back();
}
BENCHMARK(BM_StampLineLag)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
