// The page asks for the status at start, on every visit of the home view and after each action;
// with the feature scan cached, the answer must come back at once.
#include <benchmark/benchmark.h>

#include "setup/jobs.hpp"
#include "status/status.hpp"
#include "support/sample_disc.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

void BM_StatusWarm(benchmark::State& state) {
  tor::test::TempDir home;
  auto host = tor::platform::Host::current();
  host.env["HOME"] = home.path().string();
  host.env["PATH"] = "/usr/bin:/bin";
  host.volumes_root = home / "Volumes";
  fs::path port = home / "port";
  // Executables of a realistic size, so a cold scan would cost something.
  std::string exe(24u << 20, 'x');
  exe += std::string("PS3_UPSCALE\0PS3_RES_SCALE\0", 26);
  tor::test::write_file(port / "build/BTUS40417/Torvane", exe);
  tor::test::write_file(port / "build/BTUS40417/TorvaneRecomp", exe);
  tor::test::write_file(port / "game/BTUS40417/EBOOT.elf", "ELF");
  tor::test::make_sample_disc(home / "disc");
  fs::path saves = home / "play/dev_hdd0/home/00000001/savedata";
  for (int i = 0; i < 20; ++i) {
    fs::path slot = saves / ("BTUS40417-SLOT" + std::to_string(i));
    tor::test::write_file(slot / "PARAM.SFO",
                          tor::test::make_param_sfo({{"TITLE", "Torvane 2"},
                                                     {"SUB_TITLE", "Slot " + std::to_string(i)}}));
    tor::test::write_file(slot / "DATA.BIN", std::string(64 << 10, 'd'));
  }
  tor::settings::Settings s;
  s.portDir = port.string();
  s.discPath = (home / "disc").string();
  s.playDir = (home / "play").string();
  tor::setup::SetupState jobs;
  tor::status::StatusMemory memory;
  (void)tor::status::gather_status(host, s, {}, jobs.feature_cache, memory);  // warm the cache
  for (auto _ : state) {
    auto st = tor::status::gather_status(host, s, {}, jobs.feature_cache, memory);
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_StatusWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
