#include "app/cmd_saves.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "app/dispatch.hpp"
#include "app/page_json.hpp"
#include "formats/psf.hpp"
#include "game/running.hpp"
#include "saves/operations.hpp"
#include "saves/slots.hpp"
#include "settings/locations.hpp"
#include "support/command_home.hpp"
#include "support/sample_disc.hpp"
#include "support/save_slots.hpp"
#include "support/temp_dir.hpp"

namespace tor::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSlot = test::kSaveSlot;

using SavesHome = test::CommandHome;
using test::refused;

TEST(SavesCommands, TheGamesSaveThroughOverviewBackupsAndBothTrees) {
  SavesHome h;
  json first = h.play_once();
  EXPECT_TRUE(first["backup"].is_null()) << "no saves yet: nothing to back up";
  EXPECT_TRUE(first["backupError"].is_null());
  ASSERT_TRUE(fs::is_directory(h.slot));

  json o = h.value("saves_overview", {{"user", nullptr}});
  ASSERT_EQ(o["port"].size(), 1u) << o.dump();
  EXPECT_EQ(o["port"][0]["name"], kSlot);
  EXPECT_EQ(o["port"][0]["title"], "Torvane 2");
  EXPECT_EQ(o["port"][0]["subtitle"], "Chapter 1: Landfall");
  EXPECT_EQ(o["port"][0]["detail"], "Checkpoint 1");
  EXPECT_EQ(o["gameRunning"], false);
  EXPECT_EQ(o["portDir"], h.slot.parent_path().string());
  // Asked directly instead of through a command: the last save must be the same slot the overview
  // lists.
  auto last = saves::last_save(h.host, settings::load_settings_file(h.host));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->folder, h.slot);
  EXPECT_EQ(last->subtitle, "Chapter 1: Landfall");

  // Saves changed since the last automatic backup (there is none): the next start takes one.
  // That run advances the save again, so the start after it takes another; then, with the game
  // leaving its save alone, no more.
  json second = h.play_once();
  ASSERT_TRUE(second["backup"].is_string()) << second.dump();
  EXPECT_TRUE(second["backup"].get<std::string>().ends_with("-port-auto"));
  h.set("TORVANE_STANDIN_NO_SAVE=1");
  json third = h.play_once();
  ASSERT_TRUE(third["backup"].is_string()) << third.dump();
  EXPECT_NE(third["backup"], second["backup"]);
  json fourth = h.play_once();
  EXPECT_TRUE(fourth["backup"].is_null()) << "unchanged saves: no new automatic backup";
  json backups = h.value("saves_overview", {{"user", nullptr}})["backups"];
  ASSERT_EQ(backups.size(), 2u);
  // The newest backup comes first, so index 0 is the one the third start made.
  EXPECT_EQ(backups[0]["id"], third["backup"]);
  EXPECT_EQ(backups[0]["titles"][kSlot], "Chapter 1: Landfall");

  // To RPCS3 and back: the port's protected list becomes RPCS3's entries and back again.
  test::write_file(h.slot / "PARAM.PFD", "DATA.BIN\n");
  fs::path rpcs3 = h.home / "Library/Application Support/rpcs3/dev_hdd0/home/00000001/savedata";
  json copied = h.value("saves_copy",
                        {{"from", "port"}, {"to", "rpcs3"}, {"user", "00000001"}, {"slot", kSlot}});
  // No backup, because RPCS3 had no slot of this name that the copy would replace.
  EXPECT_EQ(copied, json({{"slots", {kSlot}}, {"backup", nullptr}}));
  auto sfo = test::sfo_entries(rpcs3 / kSlot);
  // One protected file gives two kinds of entry: its name in the list, and a key of its own with
  // an asterisk in front.
  EXPECT_EQ(sfo["RPCS3_BLIST"].as_string(), "DATA.BIN");
  EXPECT_EQ(sfo["*DATA.BIN"].as_string(), "1");
  EXPECT_FALSE(fs::exists(rpcs3 / kSlot / "PARAM.PFD"));
  o = h.value("saves_overview", {{"user", "00000001"}});
  ASSERT_EQ(o["rpcs3"].size(), 1u);
  // The hashes agree although PARAM.PFD exists on the port side only, so that file must not count
  // as a difference between the two copies.
  EXPECT_EQ(o["rpcs3"][0]["hash"], o["port"][0]["hash"]);

  // With the list gone from the port slot, the copy back can only rebuild it from RPCS3's entries;
  // a leftover file would make the check below pass for nothing.
  fs::remove(h.slot / "PARAM.PFD");
  json back = h.value("saves_copy",
                      {{"from", "rpcs3"}, {"to", "port"}, {"user", "00000001"}, {"slot", kSlot}});
  ASSERT_TRUE(back["backup"].is_string()) << "the replaced port slot is backed up first";
  EXPECT_EQ(test::read_file(h.slot / "PARAM.PFD"), "DATA.BIN\n");
  // PARAM.SFO comes back byte for byte, with the entries RPCS3 needed still in it.
  EXPECT_EQ(test::read_file(h.slot / "PARAM.SFO"), test::read_file(rpcs3 / kSlot / "PARAM.SFO"));
}

// A backup failure is reported in backupError while the start itself still succeeds, and the save
// stays as it was.
TEST(SavesCommands, AFailedBackupDoesNotStopTheGame) {
  SavesHome h;
  h.set("TORVANE_STANDIN_NO_SAVE=1");
  test::make_port_slot(h.slot, {{"DATA.BIN", "d"}}, "x");
  // A file where the backup folder belongs: no backup can be made.
  fs::path backups = settings::data_root(h.host) / "save-backups";
  test::write_file(backups, "in the way");
  json started = h.play_once();
  EXPECT_TRUE(started["backup"].is_null());
  // The failing path is a dot-named entry inside the backup folder. Since a plain file stands
  // where that folder should be, the system answers "Not a directory".
  EXPECT_TRUE(started["backupError"].get<std::string>().starts_with(backups.string() + "/."))
      << started.dump();
  EXPECT_TRUE(started["backupError"].get<std::string>().ends_with(": Not a directory"))
      << started.dump();
  EXPECT_EQ(test::read_file(h.slot / "DATA.BIN"), "d");
}

// A saves operation that takes long (a big backup, an import from a slow disk) must not make any
// other command wait: the quick ones answer at once, those that would conflict answer "busy".
TEST(SavesCommands, NothingWaitsForALongSavesOperation) {
  SavesHome h;
  h.set("TORVANE_STANDIN_NO_SAVE=1");
  test::make_port_slot(h.slot, {{"DATA.BIN", "d"}}, "x");
  std::atomic<bool> inside{false}, release{false};
  saves::set_fault_hook([&](std::string_view step, const fs::path&) {
    if (step == "copy-file") {
      inside = true;
      while (!release) std::this_thread::sleep_for(5ms);
    }
    return 0;
  });
  std::promise<Result<json>> backup;
  h.d.invoke("saves_backup", {{"side", "port"}, {"user", ""}, {"slot", nullptr}},
             [&](Result<json> r) { backup.set_value(std::move(r)); });
  for (int i = 0; i < 12000 && !inside; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(inside);

  // Each answer with its time. The operation is held until the test lets it go, so a call that
  // waited for it would wait out the whole limit: the limit only keeps a fault from hanging the
  // test and is generous for a loaded machine (the times are printed, not checked).
  auto timed = [&](const char* name, const json& args, std::chrono::milliseconds limit) {
    auto t0 = std::chrono::steady_clock::now();
    auto f = std::async(std::launch::async, [&h, name, args] { return h.call(name, args); });
    if (f.wait_for(limit) == std::future_status::timeout) {
      ADD_FAILURE() << name << " still waiting after " << limit.count() << " ms";
      release = true;
      return f.get();
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - t0);
    std::printf("%s answered in %lld ms during a saves operation\n", name,
                static_cast<long long>(ms.count()));
    return f.get();
  };
  constexpr auto kLimit = 30s;
  EXPECT_EQ(timed("stop_game", json::object(), kLimit), json({{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(timed("get_settings", json::object(), kLimit)["ok"]);
  EXPECT_EQ(timed("play", {{"diagnostic", false}}, kLimit),
            refused(game::kStartDuringSaves, Code::saves_busy));
  EXPECT_EQ(timed("saves_delete_backup", {{"id", "x"}}, kLimit),
            refused(game::kSavesAlready, Code::saves_busy));
  EXPECT_EQ(timed("get_status", json::object(), kLimit)["value"]["gameRunning"], false);

  // Many status requests at once all come back while the operation still runs.
  constexpr int kStatus = 24;
  std::atomic<int> answered{0};
  for (int i = 0; i < kStatus; ++i)
    h.d.invoke("get_status", json::object(), [&](Result<json> r) { answered += r.ok(); });
  for (int i = 0; i < 6000 && answered < kStatus; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(answered, kStatus);
  EXPECT_FALSE(release) << "the saves operation was let go early";

  release = true;
  auto made = backup.get_future().get();
  saves::set_fault_hook(nullptr);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)["reason"], "manual");
  // The gate is free again: the game starts.
  EXPECT_TRUE(h.play_once()["log"].is_string());
}

// The same the other way round: a start whose automatic backup takes long keeps saves changes,
// a second start and whatever would pull the disc or the build from under it out, at once.
TEST(SavesCommands, NothingWaitsForAGameStart) {
  SavesHome h;
  h.set("TORVANE_STANDIN_NO_SAVE=1");
  test::make_port_slot(h.slot, {{"DATA.BIN", "d"}}, "x");
  std::atomic<bool> inside{false}, release{false};
  saves::set_fault_hook([&](std::string_view step, const fs::path&) {
    if (step == "copy-file") {
      inside = true;
      for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(5ms);
    }
    return 0;
  });
  std::promise<Result<json>> started;
  h.d.invoke("play", {{"diagnostic", false}},
             [&](Result<json> r) { started.set_value(std::move(r)); });
  for (int i = 0; i < 12000 && !inside; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(inside);

  struct Call {
    const char* name;
    json args;
    json answer;
  } calls[] = {
      {"stop_game", json::object(), {{"ok", true}, {"value", nullptr}}},
      {"play", {{"diagnostic", false}}, refused("game-running", Code::game_running)},
      {"saves_backup",
       {{"side", "port"}, {"user", ""}, {"slot", nullptr}},
       refused(game::kSavesBusy, Code::game_running)},
      {"eject_disc", json::object(),
       refused("the game is running: close it first", Code::game_running)},
      {"shader_cache_clear", json::object(),
       refused("the game is running: close it before clearing the shader cache",
               Code::game_running)},
  };
  for (const auto& c : calls) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(h.call(c.name, c.args), c.answer) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << c.name;
  }
  EXPECT_FALSE(release) << "the start was let go early";
  release = true;
  auto r = started.get_future().get();
  saves::set_fault_hook(nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE((*r)["backup"].is_string());
  ASSERT_TRUE(h.d.call("stop_game", json::object()));
  for (int i = 0; i < 400 && h.state.game.job.get(); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_FALSE(h.state.game.job.get());
}

// Covers the seven changing commands against a running game, then bad arguments with the game
// closed, then one full round of the page's actions.
TEST(SavesCommands, RefusedWhileTheGameRunsAndOnBadArguments) {
  SavesHome h;
  // A 20 s run keeps the game alive while the whole table is tried.
  h.set("TORVANE_STANDIN_NO_SAVE=1\nTORVANE_STANDIN_RUN_MS=20000");
  test::make_port_slot(h.slot, {{"DATA.BIN", "d"}}, "x");
  ASSERT_TRUE(h.d.call("play", {{"diagnostic", false}}));
  struct Call {
    const char* name;
    json args;
  } calls[] = {
      {"saves_backup", {{"side", "port"}, {"user", ""}, {"slot", nullptr}}},
      {"saves_copy", {{"from", "port"}, {"to", "rpcs3"}, {"user", "00000001"}, {"slot", kSlot}}},
      {"saves_delete_backup", {{"id", "x"}}},
      {"saves_delete_slot", {{"side", "port"}, {"user", ""}, {"slot", kSlot}}},
      {"saves_export_zip", {{"slots", nullptr}, {"dest", (h.home / "x.zip").string()}}},
      {"saves_import_zip", {{"path", (h.home / "x.zip").string()}}},
      {"saves_restore", {{"id", "x"}, {"slot", nullptr}}},
  };
  // Backup "x" and x.zip do not exist, yet the answer is the busy refusal: the gate is checked
  // before ids and files are looked up.
  for (const auto& c : calls)
    EXPECT_EQ(h.call(c.name, c.args), refused(game::kSavesBusy, Code::game_running)) << c.name;
  // The overview only reads, so it still answers during a game.
  EXPECT_EQ(h.value("saves_overview", {{"user", nullptr}})["gameRunning"], true);
  EXPECT_TRUE(fs::exists(h.slot / "DATA.BIN"));
  EXPECT_FALSE(fs::exists(h.home / "x.zip"));
  ASSERT_TRUE(h.d.call("stop_game", json::object()));
  for (int i = 0; i < 400 && h.state.game.job.get(); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_FALSE(h.state.game.job.get());

  // Sides are checked before anything runs; ids and slot names before any path is made.
  EXPECT_EQ(h.call("saves_backup", {{"side", "PORT"}, {"user", ""}, {"slot", nullptr}}),
            refused("invalid arguments for command saves_backup: argument `side` must be "
                    "\"port\" or \"rpcs3\"",
                    Code::bad_arguments));
  // The refused id is also returned as data beside the message, so the page need not pick it out
  // of the text.
  EXPECT_EQ(h.call("saves_restore", {{"id", "../../x"}, {"slot", nullptr}}),
            refused("no backup \"../../x\"", Code::no_backup, {{"id", "../../x"}}));
  EXPECT_EQ(h.call("saves_delete_slot", {{"side", "port"}, {"user", ""}, {"slot", "../x"}}),
            refused("\"../x\": not a Torvane 2 save", Code::bad_arguments));

  // The page's own flow: back up everything, delete, restore, export, import.
  json b = h.value("saves_backup", {{"side", "port"}, {"user", ""}, {"slot", nullptr}});
  EXPECT_EQ(b["reason"], "manual");
  // Deleting a slot answers with the backup it took first, which is why the reason is
  // "before-delete".
  json del = h.value("saves_delete_slot", {{"side", "port"}, {"user", ""}, {"slot", kSlot}});
  EXPECT_EQ(del["reason"], "before-delete");
  EXPECT_FALSE(fs::exists(h.slot));
  json restored = h.value("saves_restore", {{"id", b["id"]}, {"slot", nullptr}});
  // The slot was deleted just above, so the restore replaces nothing and has no backup to report.
  EXPECT_EQ(restored, json({{"slots", {kSlot}}, {"backup", nullptr}}));
  EXPECT_EQ(test::read_file(h.slot / "DATA.BIN"), "d");
  EXPECT_EQ(
      h.value("saves_export_zip", {{"slots", nullptr}, {"dest", (h.home / "x.zip").string()}}),
      json(1));
  json imported = h.value("saves_import_zip", {{"path", (h.home / "x.zip").string()}});
  EXPECT_EQ(imported["slots"], json({kSlot}));
  // This time the restored slot is in the way, so the import backs it up before replacing it.
  EXPECT_TRUE(imported["backup"].is_string());
  EXPECT_EQ(h.value("saves_delete_backup", {{"id", b["id"]}}), json(nullptr));
  // A slot that does not exist gives null instead of an error: there was nothing to back up.
  EXPECT_TRUE(h.value("saves_backup", {{"side", "port"}, {"user", ""}, {"slot", "BTUS40417-NONE"}})
                  .is_null());
}

}  // namespace
}  // namespace tor::app
