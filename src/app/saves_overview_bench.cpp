// The Saves section asks for the overview on entry and after every action; it hashes every byte
// of every slot on both sides, so it must stay quick with a realistic number of large slots. Timed
// as the page gets it, in its JSON.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/page_json.hpp"
#include "formats/psf.hpp"
#include "saves/backups.hpp"
#include "saves/slots.hpp"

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

void BM_SavesOverview(benchmark::State& state) {
  std::string folder = (fs::temp_directory_path() / "tor-bench-XXXXXX").string();
  if (!::mkdtemp(folder.data())) std::abort();
  tor::saves::Locations loc;
  loc.port = fs::path(folder) / "play/dev_hdd0/home/00000001/savedata";
  loc.rpcs3_drive = fs::path(folder) / "rpcs3/dev_hdd0";
  loc.backups = fs::path(folder) / "save-backups";
  std::mt19937_64 rng(7);
  int slots = static_cast<int>(state.range(0));
  fill(loc.port, slots, rng);
  fill(loc.rpcs3_savedata("00000001"), slots, rng);
  for (uint64_t t = 0; t < 10; ++t)
    if (!tor::saves::create_backup(loc, tor::saves::Side::port, "",
                                   std::vector<std::string>{"BTUS40417-SLOT0"}, "manual",
                                   1700000000 + t))
      std::abort();
  for (auto _ : state) {
    auto o = tor::app::to_json(tor::saves::saves_overview(loc, std::nullopt, false, false).value());
    if (o["port"].size() != static_cast<size_t>(slots)) std::abort();
    benchmark::DoNotOptimize(o);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * slots * (2 << 20));
  fs::remove_all(folder);
}
BENCHMARK(BM_SavesOverview)->ArgName("slotsPerSide")->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace
