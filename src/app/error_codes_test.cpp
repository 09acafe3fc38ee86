// The page translates a refusal by its code and fills the translation from its details: each
// command's main refusals, as the page receives them.
#include <gtest/gtest.h>

#include <functional>

#include "common/json.hpp"
#include "game/running.hpp"
#include "settings/settings.hpp"
#include "support/command_home.hpp"
#include "support/sample_disc.hpp"
#include "support/temp_dir.hpp"

namespace tor::app {
namespace {

namespace fs = std::filesystem;
using test::refused;

// A process id no test process has: the job slots only need to hold one.
constexpr pid_t kNoSuchProcess = 0x3FFFFFF0;

// Loads the saved settings, lets `f` edit them and writes them back, so a case changes one field
// and keeps the rest. A failed ASSERT here returns from this helper only: the test is marked as
// failed but goes on.
void change_settings(test::CommandHome& h, const std::function<void(settings::Settings&)>& f) {
  auto s = settings::load_settings_file(h.host);
  f(s);
  ASSERT_TRUE(settings::write_settings(h.host, s));
}

// Each row is one command in one arranged state, with the whole answer the page should get. The
// rows run in order against a single home, so each must leave it as the next one expects.
TEST(ErrorCodes, EachRefusalCarriesItsCodeAndDetails) {
  test::CommandHome h;
  const std::string home = h.home.path().string();
  const std::string empty = home + "/empty";
  // Serves twice: as a disc folder without PS3_GAME and as a port folder with nothing built in it.
  fs::create_directories(empty);
  // A disc with a different title id, for the refusal that reports which disc was found.
  test::make_sample_disc(h.home / "other", {.title_id = "BLES00000", .sfb_title_id = "BLES00000"});
  test::write_file(h.home / "junk.zip", "not an archive");

  settings::Settings huge;
  // This one field already has as many bytes as the whole file may have, so the JSON around it
  // puts the record over the limit.
  huge.extraEnv = std::string(settings::kMaxSettingsBytes, 'a');
  // Measured on the pretty-printed JSON, the size the refusal reports, and kept as text because
  // the details are texts. The row sends only extraEnv; its size matches because the members left
  // out have their default values.
  const std::string huge_size = std::to_string(pretty(settings::settings_to_json(huge)).size());

  // Takes the gate as a real start would, but launches nothing, so the state lasts until it is
  // reset after the row.
  auto game_starting = [](test::CommandHome& x) {
    game::take_gate(x.state.game, game::GateHolder::start);
  };
  // The same gate with another holder: the holder decides whether a refused play answers
  // game_running or saves_busy.
  auto saves_running = [](test::CommandHome& x) {
    game::take_gate(x.state.game, game::GateHolder::saves);
  };
  // The commands refuse because the slot holds an id at all, so no process has to run behind it.
  auto rebuilding = [](test::CommandHome& x) { x.state.setup.build_job.set(kNoSuchProcess); };
  // For rows whose refusal follows from the arguments, the fresh home or this build alone.
  auto nothing = [](test::CommandHome&) {};

  // clang-format off
  struct Case {
    // The arrangement runs just before the command, which is named and given its arguments as the
    // page would send them. The answer includes the code and the details, so a change to any of
    // these shows up.
    std::function<void(test::CommandHome&)> arrange;
    std::string command;
    json args;
    json answer;
  } cases[] = {
      // A game is being started.
      {game_starting, "play", {{"diagnostic", false}}, refused("game-running", Code::game_running)},
      {game_starting, "eject_disc", json::object(),
       refused("the game is running: close it first", Code::game_running)},
      {game_starting, "saves_backup", {{"side", "port"}, {"user", ""}, {"slot", nullptr}},
       refused(game::kSavesBusy, Code::game_running)},
      {game_starting, "start_rebuild", {{"req", {{"steps", {"build"}}}}},
       refused("the game is running: close it before rebuilding", Code::game_running)},
      {game_starting, "start_install", json::object(),
       refused("the game is running: close it first", Code::game_running)},
      // A saves operation runs.
      {saves_running, "play", {{"diagnostic", false}},
       refused(game::kStartDuringSaves, Code::saves_busy)},
      {saves_running, "saves_delete_backup", {{"id", "x"}},
       refused(game::kSavesAlready, Code::saves_busy)},
      // An install or a rebuild runs.
      {rebuilding, "play", {{"diagnostic", false}},
       refused(game::kStartDuringBuild, Code::job_running)},
      {rebuilding, "start_rebuild", {{"req", {{"steps", {"build"}}}}},
       refused("a rebuild is already running", Code::job_running)},
      {rebuilding, "start_install", json::object(),
       refused("an install or a rebuild is already running", Code::job_running)},
      {rebuilding, "pull_sources", json::object(),
       refused("a rebuild is running", Code::job_running)},
      // The disc.
      {[](test::CommandHome& x) { change_settings(x, [](auto& s) { s.discPath = ""; }); }, "play",
       {{"diagnostic", false}}, refused("no-disc", Code::no_disc)},
      {[](test::CommandHome& x) { change_settings(x, [](auto& s) { s.discPath = ""; }); },
       "eject_disc", json::object(), refused("no disc mounted", Code::no_disc)},
      {nothing, "mount_image", {{"path", home + "/gone.iso"}},
       refused(home + "/gone.iso: no such file", Code::image_missing,
               {{"path", home + "/gone.iso"}})},
      {nothing, "mount_image", {{"path", empty}},
       refused(empty + ": no PS3_GAME folder in it", Code::not_a_disc, {{"path", empty}})},
      {[&](test::CommandHome& x) {
         // The folder is a disc, but its id is BLES00000 and not BTUS40417, so the answer differs
         // from not_a_disc and its details carry both the path and the id found.
         change_settings(x, [&](auto& s) { s.discPath = home + "/other"; });
       },
       "play", {{"diagnostic", false}},
       refused(home + "/other: not a BTUS40417 disc", Code::not_our_disc,
               {{"path", home + "/other"}, {"id", "BLES00000"}})},
      // The port.
      {[](test::CommandHome& x) { change_settings(x, [](auto& s) { s.portDir = ""; }); }, "play",
       {{"diagnostic", false}},
       refused("no port folder: pick it in Advanced > Install / rebuild", Code::no_port)},
      {[&](test::CommandHome& x) { change_settings(x, [&](auto& s) { s.portDir = empty; }); },
       "play", {{"diagnostic", false}},
       refused("missing in " + empty +
                   ": build/BTUS40417/Torvane, build/BTUS40417/TorvaneRecomp, "
                   "game/BTUS40417/EBOOT.elf",
               Code::port_incomplete,
               {{"item",
                 "build/BTUS40417/Torvane, build/BTUS40417/TorvaneRecomp, game/BTUS40417/EBOOT.elf"},
                {"path", empty}})},
      // Online play without an online ID.
      {nothing, "play_online", json::object(), refused("online-id", Code::online_id)},
      // Saves, settings, controls, reports, the packaged app.
      {nothing, "saves_import_zip", {{"path", home + "/junk.zip"}},
       refused(home + "/junk.zip: not a zip file (or a damaged one)", Code::bad_archive,
               {{"path", home + "/junk.zip"}, {"reason", "not a zip file (or a damaged one)"}})},
      {nothing, "saves_restore", {{"id", "nope"}, {"slot", nullptr}},
       refused("no backup \"nope\"", Code::no_backup, {{"id", "nope"}})},
      {nothing, "save_settings", {{"settings", {{"extraEnv", huge.extraEnv}}}},
       refused(settings::settings_too_large(std::stoull(huge_size)), Code::settings_too_large,
               {{"size", huge_size}, {"limit", std::to_string(settings::kMaxSettingsBytes)}})},
      {nothing, "save_input_map",
       {{"bindings",
         {{"keyboard", {{"jump!", {"Space"}}}}, {"mouseButtons", json::object()},
          {"controller", json::object()}}}},
       refused("\"jump!\": not a control name", Code::bad_input_map,
               {{"detail", "\"jump!\": not a control name"}})},
      {nothing, "report_triage", {{"id", nullptr}},
       refused("no report yet: start the game in debug mode first", Code::no_report)},
      {nothing, "report_capture", json::object(),
       refused("the game was not started in debug mode", Code::no_debug_session)},
      {nothing, "saves_export_zip", {{"slots", nullptr}, {"dest", home + "/saves.zip"}},
       refused("no saves to export", Code::nothing_to_export)},
      {nothing, "steam_add", json::object(),
       refused("Add to Steam needs the packaged app on macOS", Code::needs_app)},
      // The command itself.
      {nothing, "no_such_command", json::object(),
       refused("unknown command: no_such_command", Code::unknown_command)},
      {nothing, "mount_image", json::object(),
       refused("invalid arguments for command mount_image: missing argument `path`",
               Code::bad_arguments)},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Rows that change settings write them to the file here, and the command then reads them as
    // saved.
    c.arrange(h);
    // Compares the whole answer, and the command's name tells which row failed.
    EXPECT_EQ(h.call(c.command, c.args), c.answer) << c.command;
    // Back to a home where everything is allowed.
    h.state.game.gate.set(game::GateHolder::none);
    // The gate and the job slot are cleared one by one because a row may have filled either. One
    // left set would make later rows that start the game or a build answer with the wrong code.
    h.state.setup.build_job.set(std::nullopt);
    // Settings edits are on disk and would outlast their row: an empty disc path, for one, would
    // make the later port rows answer no_disc.
    h.set("");
  }
  // No refusal changed what it refused: the game starts.
  EXPECT_TRUE(h.play_once()["log"].is_string());
}

}  // namespace
}  // namespace tor::app
