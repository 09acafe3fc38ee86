// The feature scan over a pair of large executables, against plainly reading them (what
// `cat FILE > /dev/null` costs), and the cost of asking again when nothing changed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "setup/rebuild.hpp"

namespace {

namespace fs = std::filesystem;

// Two 100 MiB executables of random bytes with many "PS3..." strings (candidates the scan must
// check) and a few real feature names, made once and removed at exit.
struct Pair {
  fs::path dir;
  tor::settings::Builds builds;

  Pair() {
    std::string pattern = (fs::temp_directory_path() / "tor-bench-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    builds.root = dir;
    builds.host = dir / "Torvane";
    builds.eboot = dir / "TorvaneRecomp";
    std::mt19937_64 rng(42);
    for (const auto& f : {*builds.host, *builds.eboot}) {
      std::string bytes(100u << 20, '\0');
      for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        uint64_t v = rng();
        std::memcpy(&bytes[i], &v, 8);
      }
      for (size_t at = 4096; at + 64 < bytes.size(); at += 4096) {
        std::string s = "PS3_NOT_A_FEATURE_" + std::to_string(at);
        std::memcpy(&bytes[at], s.c_str(), s.size() + 1);
      }
      for (const char* name : {"PS3_INPUT_MAP", "PS3MORPH_ENG_GUEST_WRITE", "PS3_PAD_ADAPTIVE"}) {
        size_t at = rng() % (bytes.size() - 64);
        std::memcpy(&bytes[at], name, std::strlen(name) + 1);
      }
      std::ofstream(f, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }
  ~Pair() { fs::remove_all(dir); }
};

Pair& pair() {
  static Pair p;
  return p;
}

void BM_FeatureScanTwo100MiB(benchmark::State& state) {
  auto& p = pair();
  for (auto _ : state) {
    tor::setup::FeatureCache cache;  // empty: both files are read
    auto f = tor::setup::build_features(p.builds, cache);
    benchmark::DoNotOptimize(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (200 << 20));
}
BENCHMARK(BM_FeatureScanTwo100MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: reading both files through a 128 KiB buffer, as cat does.
void BM_ReadTwo100MiB(benchmark::State& state) {
  auto& p = pair();
  std::vector<char> buf(128 << 10);
  for (auto _ : state) {
    for (const auto& f : {*p.builds.host, *p.builds.eboot}) {
      int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
      while (::read(fd, buf.data(), buf.size()) > 0) {
      }
      ::close(fd);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (200 << 20));
}
BENCHMARK(BM_ReadTwo100MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// `cat Torvane TorvaneRecomp > /dev/null` itself.
void BM_CatTwo100MiB(benchmark::State& state) {
  auto& p = pair();
  tor::platform::Command c;
  c.program = "cat";
  c.args = {p.builds.host->string(), p.builds.eboot->string()};
  c.env.set("PATH", "/usr/bin:/bin");
  c.out = tor::platform::Redirect::Null();
  for (auto _ : state) {
    auto child = tor::platform::spawn(c);
    if (!child) state.SkipWithError(child.error().c_str());
    else (void)child->wait();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (200 << 20));
}
BENCHMARK(BM_CatTwo100MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Asking again for an unchanged pair: two stat calls and two cache look-ups, no read.
void BM_FeatureScanUnchanged(benchmark::State& state) {
  auto& p = pair();
  tor::setup::FeatureCache cache;
  (void)tor::setup::build_features(p.builds, cache);
  for (auto _ : state) {
    auto f = tor::setup::build_features(p.builds, cache);
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_FeatureScanUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace
