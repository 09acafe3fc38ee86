// A debug session as the page drives it: the real launcher with the browser shell, the stand-in
// game, then the report commands on the folder it left.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "common/json.hpp"
#include "common/text.hpp"
#include "formats/zipfile.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"
#include "support/formats_support.hpp"
#include "support/game_home.hpp"
#include "support/served_session.hpp"
#include "support/standin_host.hpp"
#include "support/temp_dir.hpp"

namespace tor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The steps build on each other: the capture needs a running debug session, triage and archive
// need the folder it leaves, and the deletion at the end takes both away.
TEST(BrowserShellReports, DebugSessionFromStartToArchive) {
  test::TempDir home;
  auto host = test::standin_host(home.path());
  // The switches keep the save tree untouched and shorten the frame period from 50 to 20 ms.
  test::choose_standin_game(host, home.path(),
                            "TORVANE_STANDIN_NO_SAVE=1\nTORVANE_STANDIN_FRAME_MS=20");

  test::ServedSession app(host);
  ASSERT_TRUE(app.ready());
  // `call` gives the whole answer, which is what a refusal is compared with, while `value` gives
  // the result alone.
  auto call = [&](const std::string& cmd, const json& args = json::object()) {
    return app.call(cmd, args);
  };
  auto value = [&](const std::string& cmd, const json& args = json::object()) {
    return app.value(cmd, args);
  };
  // A refusal as the page receives it: the text, the code it translates, no details.
  auto refused = [](const std::string& text, const std::string& code) {
    return json{{"ok", false}, {"error", text}, {"code", code}, {"details", json::object()}};
  };

  EXPECT_EQ(value("report_info"), nullptr);  // no report at all yet
  EXPECT_EQ(call("report_triage", {{"id", nullptr}}),
            refused("no report yet: start the game in debug mode first", "no-report"));
  EXPECT_EQ(call("report_capture"),
            refused("the game was not started in debug mode", "no-debug-session"));

  json started = value("play", {{"diagnostic", true}});
  ASSERT_TRUE(started["report"].is_string()) << started.dump();
  const fs::path folder = started["report"].get<std::string>();
  // The folder's name is the report's id, which later commands take and the archive's name
  // contains.
  const std::string id = folder.filename().string();
  EXPECT_EQ(folder.parent_path(), settings::data_root(host) / "reports");

  json live = value("report_info");
  EXPECT_EQ(live["id"], id);
  EXPECT_EQ(live["live"], true);
  EXPECT_EQ(live["debug"], true);
  EXPECT_EQ(live["exit"], nullptr);

  // Waits at most 100 x 20 ms, about 2 s, for the game's first frame, so that the capture has a
  // picture to take.
  for (int i = 0; i < 100 && !fs::exists(folder / "frame.ppm"); ++i)
    std::this_thread::sleep_for(20ms);
  json captured = value("report_capture");
  EXPECT_EQ(captured["captures"], 1);
  EXPECT_EQ(captured["live"], true);
  // Refused while the game runs, so the folder is still there for the steps below.
  EXPECT_EQ(call("report_delete", {{"id", id}}),
            refused("that session is still running", "report-live"));
  std::this_thread::sleep_for(3000ms);  // a tick, and the pass dump the capture asked for

  EXPECT_EQ(value("stop_game"), nullptr);
  // The report is read after both events, once the exit has been recorded. Asking right after
  // `stop_game` could still show a live session.
  EXPECT_TRUE(app.events().wait_for("game-exit"));
  ASSERT_TRUE(app.events().wait_for("report-changed"));

  json stopped = value("report_info");
  EXPECT_EQ(stopped["id"], id);
  EXPECT_EQ(stopped["live"], false);
  EXPECT_EQ(stopped["stopped"], true);
  EXPECT_EQ(stopped["exit"], "code=0");  // the stand-in ends on SIGTERM with 0
  EXPECT_GE(stopped["passes"].get<int>(), 1);
  // The 3 s pause above guarantees more than this.
  EXPECT_GT(stopped["duration"].get<double>(), 2.0);

  // start, ticks and the capture, stop, exit: in that order.
  std::vector<std::string> names;
  // The event name is the fourth tab-separated field. Comment lines and lines with fewer fields
  // are skipped.
  for (const auto& line : split(test::read_file(folder / "events.tsv"), '\n')) {
    auto fields = split(line, '\t');
    if (!line.empty() && line[0] != '#' && fields.size() >= 4) names.push_back(fields[3]);
  }
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(names.front(), "start");
  EXPECT_EQ(names.back(), "exit");
  // Only ticks may come between the stop and the end of the process.
  auto stop = std::find(names.begin(), names.end(), "stop");
  ASSERT_NE(stop, names.end());
  // The last name is left out, being the exit checked above. With start, tick, capture, stop,
  // tick, exit, the loop looks at the second tick alone.
  for (auto it = stop + 1; it + 1 < names.end(); ++it) EXPECT_EQ(*it, "tick");
  // Position of the first event with that name. A missing one gives `names.size()`, which is past
  // the stop, so the comparisons below fail for it too.
  auto at = [&](const std::string& n) {
    return std::find(names.begin(), names.end(), n) - names.begin();
  };
  EXPECT_LT(at("capture"), at("stop"));
  EXPECT_LT(at("tick"), at("stop"));

  // The stand-in's failing system calls rank first, its warnings after the errors.
  json triaged = value("report_triage", {{"id", id}});
  const json& t = triaged["triage"];
  ASSERT_TRUE(t.is_object()) << triaged.dump();
  EXPECT_EQ(t["stale"], false);
  EXPECT_GT(t["fpsAvg"].get<double>(), 0.5);
  bool seen_warning = false, lv2 = false, unimplemented = false;
  for (const auto& issue : t["top"]) {
    if (issue["severity"] == "warning")
      seen_warning = true;
    else
      EXPECT_FALSE(seen_warning) << "an error after a warning: " << t.dump();
    if (issue["title"] ==
        "[lv#] error: sys_fs_open(/dev_hdd#/game/BTUS#/USRDIR/cfg#.bin) failed "
        "with #") {
      lv2 = true;
      EXPECT_EQ(issue["count"], 3);
    }
    if (issue["title"] ==
        "[ppu] warning: unimplemented syscall # (cellSysutilGetBgmPlaybackStatus)") {
      unimplemented = true;
      EXPECT_EQ(issue["count"], 2);
    }
  }
  // Without this, an issue missing from the list would go unnoticed, as its count is checked only
  // when its title is found.
  EXPECT_TRUE(lv2 && unimplemented) << t.dump();
  EXPECT_TRUE(fs::exists(folder / "triage.md"));

  json zipped = value("report_zip", {{"id", id}, {"notes", "  flicker in the first area \n"}});
  const fs::path archive =
      settings::data_root(host) / "reports" / ("torvane2-report-" + id + ".zip");
  EXPECT_EQ(zipped["zip"], archive.string());
  EXPECT_EQ(zipped["zipBytes"], fs::file_size(archive));
  // A separate tool tests the archive first, so the check does not rest on the launcher's own zip
  // reader alone.
  auto check = test::run_tool("unzip -t " + test::sh_quote(archive.string()) + " 2>&1");
  EXPECT_EQ(check.exit_code, 0) << check.output;
  auto entries = formats::zipfile::read(archive, formats::zipfile::kSaveImportLimits);
  ASSERT_TRUE(entries) << entries.error();
  std::map<std::string, std::string> files;
  for (auto& e : *entries) files[e.name] = e.data;
  for (const char* name : {"game.log", "events.tsv", "captures.txt", "system.txt", "triage.json",
                           "triage.md", "notes.txt", "frame.png", "shots/shot1.png"})
    EXPECT_EQ(files.count(name), 1u) << name;
  // The raw frame and the dump request stay out of the archive; the picture goes in as frame.png.
  EXPECT_EQ(files.count("frame.ppm") + files.count(".dump-now"), 0u);
  // The notes were sent with spaces around them, and arrive trimmed with a single line feed at the
  // end.
  EXPECT_EQ(files["notes.txt"], "flicker in the first area\n");
  // What "Check my Mac" says, row by row, as the card shows it.
  const std::string& system = files["system.txt"];
  // The rows are searched from this heading on, so the same word earlier in the text does not
  // count.
  const auto checks = system.find("\nchecks:\n");
  ASSERT_NE(checks, std::string::npos) << system;
  for (const char* row :
       {"quarantine", "gatekeeper", "rosetta", "clt", "disk", "notifications", "translocated"})
    EXPECT_NE(system.find(std::string("\n  ") + row + ": ", checks), std::string::npos) << row;
  // A PNG file starts with one non-text byte, followed by these three letters.
  EXPECT_EQ(files["frame.png"].substr(1, 3), "PNG");
  for (const auto& [name, data] : files)
    EXPECT_EQ(data.find(home.path().string()), std::string::npos) << name << " shows the home path";

  json listed = value("report_list");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["zip"], archive.string());

  // Joined to the reports folder, this id would lead back to that folder itself. It is answered
  // like an unknown id, and the real report is still there to delete next.
  EXPECT_EQ(call("report_delete", {{"id", "../reports"}}),
            refused("no report \"../reports\"", "no-report"));
  // One deletion takes the folder and the archive beside it, after which `report_info` answers
  // null as it did at the start.
  EXPECT_EQ(value("report_delete", {{"id", id}}), nullptr);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_EQ(value("report_info"), nullptr);
}

}  // namespace
}  // namespace tor
