// The Saves section's exports, backups and imports over realistic slots. The overview it asks for
// on entry and after every action is timed as the page gets it, in src/app/saves_overview_bench.cpp.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "bench/peak_memory.hpp"
#include "formats/psf.hpp"
#include "formats/zipfile.hpp"
#include "saves/archives.hpp"
#include "saves/backups.hpp"
#include "saves/slots.hpp"
#include "support/formats_data.hpp"

namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string sfo(const std::string& subtitle) {
  std::vector<tor::formats::PsfEntry> entries(2);
  entries[0].key = "TITLE";
  entries[0].max_len = 128;
  entries[0].set_str("Torvane 2");
  entries[1].key = "SUB_TITLE";
  entries[1].max_len = 128;
  entries[1].set_str(subtitle);
  return *tor::formats::psf_write(entries);
}

// `slots` slots of 2 MiB in a tree: PARAM.SFO, a small icon and the game data.
void fill(const fs::path& tree, int slots, std::mt19937_64& rng) {
  for (int i = 0; i < slots; ++i) {
    fs::path slot = tree / ("BTUS40417-SLOT" + std::to_string(i));
    std::string icon(16 * 1024, '\0'), data((2u << 20) - icon.size(), '\0');
    for (auto& c : icon) c = static_cast<char>(rng());
    for (auto& c : data) c = static_cast<char>(rng());
    put(slot / "PARAM.SFO", sfo("Slot " + std::to_string(i)));
    put(slot / "ICON0.PNG", icon);
    put(slot / "DATA.BIN", data);
  }
}

// A folder for the fixtures below: TOR_SAVES_BENCH_DIR when set (scripts/bench-saves.sh times the
// peer tools on the same files there), else a fresh temporary folder.
fs::path saves_bench_dir(const char* sub) {
  const char* env = std::getenv("TOR_SAVES_BENCH_DIR");
  fs::path d = env && *env ? fs::path(env) : fs::temp_directory_path() / "tor-saves-bench";
  d /= sub;
  fs::create_directories(d);
  return d;
}

tor::saves::Locations locations_in(const fs::path& root) {
  tor::saves::Locations loc;
  loc.port = root / "play/dev_hdd0/home/00000001/savedata";
  loc.rpcs3_drive = root / "rpcs3/dev_hdd0";
  loc.backups = root / "save-backups";
  return loc;
}

// 1 GiB of saves: 128 slots of 8 MiB, each a PARAM.SFO, a 64 KiB icon, 6 MiB of game data that
// compresses like a log and 2 MiB that does not compress. Made once per folder.
void fill_gib(const fs::path& tree) {
  if (fs::exists(tree / "BTUS40417-SLOT127/DATA.BIN")) return;
  for (int i = 0; i < 128; ++i) {
    fs::path slot = tree / ("BTUS40417-SLOT" + std::to_string(i));
    put(slot / "PARAM.SFO", sfo("Slot " + std::to_string(i)));
    put(slot / "ICON0.PNG", tor::test::formats_random_bytes(64 << 10, 1000 + i));
    put(slot / "STATE.DAT", tor::test::formats_log_text((6u << 20) - (64 << 10), 2000 + i));
    put(slot / "DATA.BIN", tor::test::formats_random_bytes(2u << 20, 3000 + i));
  }
}

// Export of 1 GiB of saves to ZIP, with the peak memory above the level before the first export
// and what stays resident after the last (MiB).
void BM_ExportSaves1GiB(benchmark::State& state) {
  const fs::path root = saves_bench_dir("export");
  const auto loc = locations_in(root);
  fill_gib(loc.port);
  const fs::path dest = root / "ours.zip";
  tor::bench::PeakMemory memory;
  for (auto _ : state) {
    auto n = tor::saves::export_zip(loc, std::nullopt, dest, 1700000000);
    if (!n || *n != 128) state.SkipWithError(n ? "wrong slot count" : n.error().c_str());
  }
  state.SetBytesProcessed(state.iterations() * (int64_t{1} << 30));
  state.counters["peak_MiB"] = memory.peak_mib();
  state.counters["kept_MiB"] = memory.kept_mib();
  state.counters["archive_bytes"] = static_cast<double>(fs::file_size(dest));
}
BENCHMARK(BM_ExportSaves1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A manual backup of 10 slots of the sizes the saves overview uses (about 2 MiB each); each
// iteration's backup is removed again outside the timing.
void BM_Backup10Slots(benchmark::State& state) {
  const fs::path root = saves_bench_dir("backup");
  const auto loc = locations_in(root);
  if (!fs::exists(loc.port / "BTUS40417-SLOT9")) {
    std::mt19937_64 rng(11);
    fill(loc.port, 10, rng);
  }
  uint64_t now = 1700000000;
  for (auto _ : state) {
    auto b = tor::saves::create_backup(loc, tor::saves::Side::port, "", std::nullopt, "manual", ++now);
    if (!b || !*b) {
      state.SkipWithError("backup failed");
      break;
    }
    state.PauseTiming();
    fs::remove_all(loc.backups / (*b)->id);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Backup10Slots)->Unit(benchmark::kMillisecond)->UseRealTime();

// An archive of `slots` slots of 64 KiB (a PARAM.SFO and game data that compresses like a log),
// made once per count.
fs::path import_archive(int slots) {
  const fs::path zip = saves_bench_dir(("import-" + std::to_string(slots)).c_str()) / "slots.zip";
  if (fs::exists(zip)) return zip;
  std::vector<tor::formats::zipfile::Entry> entries;
  for (int i = 0; i < slots; ++i) {
    const std::string slot = "BTUS40417-SLOT" + std::to_string(i);
    std::string param = sfo("Slot " + std::to_string(i));
    entries.push_back({slot + "/PARAM.SFO", param, 1700000000});
    entries.push_back(
        {slot + "/DATA.BIN", tor::test::formats_log_text((64u << 10) - param.size(), 4000 + i),
         1700000000});
  }
  if (!tor::formats::zipfile::write(zip, entries)) std::abort();
  return zip;
}

// Import of 10 to 1000 small slots into an empty tree (emptied again outside the timing): the
// time must grow with the slots, not with their square.
void BM_ImportSlots(benchmark::State& state) {
  const int slots = static_cast<int>(state.range(0));
  const fs::path zip = import_archive(slots);
  const auto loc = locations_in(zip.parent_path() / "tree");
  uint64_t now = 1700000000;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(loc.port);
    fs::remove_all(loc.backups);
    state.ResumeTiming();
    auto r = tor::saves::import_zip(loc, zip, ++now);
    if (!r || r->slots.size() != static_cast<size_t>(slots))
      state.SkipWithError(r ? "wrong slot count" : r.error().c_str());
  }
}
BENCHMARK(BM_ImportSlots)
    ->ArgName("slots")
    ->Arg(10)
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
