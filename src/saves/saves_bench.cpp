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
#include "support/many_slots_zip.hpp"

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

// The largest export a save archive takes (it holds up to 256 MiB, as the import reads): 30 slots
// of 8 MiB, each a PARAM.SFO, a 64 KiB icon, 6 MiB of game data that compresses like a log and
// 2 MiB that does not compress. Made once per folder.
constexpr int kExportSlots = 30;
void fill_export(const fs::path& tree) {
  if (fs::exists(tree / ("BTUS40417-SLOT" + std::to_string(kExportSlots - 1)) / "DATA.BIN")) return;
  for (int i = 0; i < kExportSlots; ++i) {
    fs::path slot = tree / ("BTUS40417-SLOT" + std::to_string(i));
    put(slot / "PARAM.SFO", sfo("Slot " + std::to_string(i)));
    put(slot / "ICON0.PNG", tor::test::formats_random_bytes(64 << 10, 1000 + i));
    put(slot / "STATE.DAT", tor::test::formats_log_text((6u << 20) - (64 << 10), 2000 + i));
    put(slot / "DATA.BIN", tor::test::formats_random_bytes(2u << 20, 3000 + i));
  }
}

// Export of 240 MiB of saves to ZIP, with the peak memory above the level before the first export
// and what stays resident after the last (MiB).
void BM_ExportSaves240MiB(benchmark::State& state) {
  const fs::path root = saves_bench_dir("export");
  const auto loc = locations_in(root);
  fill_export(loc.port);
  const fs::path dest = root / "ours.zip";
  tor::bench::PeakMemory memory;
  for (auto _ : state) {
    auto n = tor::saves::export_zip(loc, std::nullopt, dest, 1700000000);
    if (!n || *n != kExportSlots) {
      state.SkipWithError(n ? "wrong slot count" : n.error().c_str());
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * (int64_t{kExportSlots} << 23));
  state.counters["peak_MiB"] = memory.peak_mib();
  state.counters["kept_MiB"] = memory.kept_mib();
  state.counters["archive_bytes"] = static_cast<double>(fs::file_size(dest));
}
BENCHMARK(BM_ExportSaves240MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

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
// time must grow with the slots, not with their square. The import alone: the process test every
// saves command runs first (a pgrep, about 11 ms on a Linux machine) and the browser shell's round
// trip are left out, so this is no figure for the command as the page waits on it.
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

// An archive of 100,000 tiny slots (as Info-ZIP or Python writes one, with 64-bit end records):
// the import refuses it from its end record, in about the time of a small import.
void BM_ImportRefused100000Slots(benchmark::State& state) {
  const fs::path zip = saves_bench_dir("import-100000") / "slots.zip";
  if (!fs::exists(zip)) {
    std::ofstream out(zip, std::ios::binary);
    const std::string bytes = tor::test::many_tiny_slots_zip(100000);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const auto loc = locations_in(zip.parent_path() / "tree");
  for (auto _ : state) {
    auto r = tor::saves::import_zip(loc, zip, 1700000000);
    if (r) state.SkipWithError("the archive was imported");
  }
  state.counters["archive_bytes"] = static_cast<double>(fs::file_size(zip));
}
BENCHMARK(BM_ImportRefused100000Slots)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
