// The page polls the log tail every two seconds while a game runs; the cost must not grow with
// the log.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "game/logs.hpp"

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

}  // namespace
