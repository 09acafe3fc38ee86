#include "game/session.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "common/text.hpp"
#include "game/running.hpp"
#include "saves/sync.hpp"
#include "support/save_slots.hpp"
#include "support/formats_support.hpp"
#include "support/recording_shell.hpp"
#include "support/sample_disc.hpp"
#include "support/standin_host.hpp"
#include "support/standin_port.hpp"
#include "support/temp_dir.hpp"

namespace tor::game {
namespace {

using namespace std::chrono_literals;

struct SessionFixture {
  test::TempDir home;
  platform::Host host = test::standin_host(home.path());
  std::shared_ptr<test::RecordingShell> shell_ref = std::make_shared<test::RecordingShell>();
  test::RecordingShell& shell = *shell_ref;
  Guarded<std::vector<int>> ended;  // codes handed to the owner of sessions that were not reports
  // After the shell and `ended`: its threads are joined before they go.
  GameState state;
  fs::path port = home / "work/port";  // out of reach of the automatic port search
  fs::path play_dir = home / "play";

  SessionFixture() {
    host.system_root = home / "sys";
    test::put_standin_build(port);
    test::make_sample_disc(home / "disc");
    set({});
  }
  void set(const std::string& extra) {
    settings::Settings s;
    s.portDir = port.string();
    s.discPath = (home / "disc").string();
    s.playDir = play_dir.string();
    s.extraEnv = extra + "\nTORVANE_STANDIN_NO_SAVE=1\nTORVANE_STANDIN_FRAME_MS=20";
    ASSERT_TRUE(settings::write_settings(host, s));
  }
  SessionContext ctx() {
    return SessionContext{host, &state, shell_ref, [this](int code) { ended.lock()->push_back(code); }};
  }
  std::vector<int> wait_ended(size_t n) {
    for (int i = 0; i < 200 && ended.get().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return ended.get();
  }
};

TEST(GameSession, PlayRunsTheGameAndReportsItsEnd) {
  SessionFixture f;
  f.set("TORVANE_STANDIN_RUN_MS=1500\nTORVANE_STANDIN_EXIT=3\nTORVANE_STANDIN_RECORD=" +
        (f.home / "rec").string());
  ::testing::internal::CaptureStderr();
  auto started = play(f.ctx(), false);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(err, "[launcher] Play: started, log " + (f.play_dir / "last.log").string() + "\n");
  EXPECT_EQ(started->logs.log, f.play_dir / "last.log");
  EXPECT_EQ(started->logs.previous, std::nullopt);
  EXPECT_EQ(started->facts.backup, std::nullopt);
  EXPECT_EQ(started->facts.report, std::nullopt);
  EXPECT_TRUE(started->facts.first_boot);
  EXPECT_TRUE(f.state.job.get());
  EXPECT_EQ(play(f.ctx(), false).error(), "game-running");

  EXPECT_EQ(f.shell.events.next("game-exit"), json(3));
  EXPECT_FALSE(f.state.job.get());
  EXPECT_EQ(f.wait_ended(1), std::vector<int>{3});
  EXPECT_EQ(f.state.last_log.get(), f.play_dir / "last.log");

  // Every line of the log is stamped; the raw capture is gone.
  std::string log = test::read_file(f.play_dir / "last.log");
  ASSERT_FALSE(log.empty());
  for (const auto& line : split(log, '\n')) {
    if (line.empty()) continue;
    EXPECT_TRUE(line.size() > 11 && line[0] == '[' && line[9] == ']' && line[10] == ' ') << line;
  }
  EXPECT_NE(log.find("[RSX FPS] display="), std::string::npos);
  EXPECT_FALSE(fs::exists(f.play_dir / "last.log.raw"));

  // The game ran in the play folder as the leader of its own group, without the variables
  // the launcher clears, with the settings' variables.
  auto host_rec = json::parse(test::read_file(f.home / "rec/host.json"));
  EXPECT_EQ(host_rec["cwd"], f.play_dir.string());
  EXPECT_EQ(host_rec["pgid"], host_rec["pid"]);
  EXPECT_EQ(host_rec["env"]["PS3_VFS_ROOT"], (f.home / "disc").string());
  EXPECT_EQ(host_rec["env"]["PATH"], settings::tool_path(f.host));
}

// Another Mac's save reaches this one before the game starts, and what the game saved goes back
// to the folder when it ends; a sync folder that is gone costs a line and never the start.
TEST(GameSession, PlayPullsBeforeTheStartAndPushesAfterTheEnd) {
  SessionFixture f;
  test::TempDir shared, other_mac;
  saves::Locations other = test::save_locations_in(other_mac.path());
  saves::SyncPlace other_place{shared.path(), other_mac / "data/sync.json", "Other Mac"};
  test::make_port_slot(other.port / "BTUS40417-TRAVELLED", {{"DATA.BIN", "from the other Mac"}}, "x");
  ASSERT_TRUE(saves::sync_now(other, other_place, 1800000000));

  auto s = settings::load_settings_file(f.host);
  s.syncDir = shared.path().string();
  s.extraEnv = "TORVANE_STANDIN_RUN_MS=300\nTORVANE_STANDIN_FRAME_MS=20";
  ASSERT_TRUE(settings::write_settings(f.host, s));
  auto loc = saves::save_locations(f.host, s);
  auto started = play(f.ctx(), false);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->facts.sync_error, std::nullopt);
  EXPECT_EQ(test::slot_files(loc.port / "BTUS40417-TRAVELLED").at("DATA.BIN"), "from the other Mac");
  f.shell.events.next("game-exit");
  // The stand-in game wrote its own slot: it is in the folder by the time the page hears the end.
  const fs::path pushed = shared.path() / saves::kSyncFolder / "BTUS40417-AUTOSAVE.json";
  EXPECT_EQ(json::parse(test::read_file(pushed))["hash"], saves::hex16(saves::slot_hash(loc.port / "BTUS40417-AUTOSAVE")));

  s.syncDir = (shared / "unplugged").string();
  ASSERT_TRUE(settings::write_settings(f.host, s));
  ::testing::internal::CaptureStderr();
  auto again = play(f.ctx(), false);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(again->facts.sync_error);
  EXPECT_NE(again->facts.sync_error->find("unplugged"), std::string::npos);
  EXPECT_NE(err.find("[launcher] saves sync before the start failed: "), std::string::npos) << err;
  f.shell.events.next("game-exit");
}

TEST(GameSession, CleanEndTellsTheOwnerAndALastPartialLineIsKept) {
  SessionFixture f;
  test::write_file(f.home / "echo.txt", "no line feed at the end");
  f.set("TORVANE_STANDIN_EXIT=0\nTORVANE_STANDIN_ECHO=" + (f.home / "echo.txt").string());
  ASSERT_TRUE(play(f.ctx(), false));
  EXPECT_EQ(f.shell.events.next("game-exit"), json(0));
  EXPECT_EQ(f.wait_ended(1), std::vector<int>{0});
  std::string log = test::read_file(f.play_dir / "last.log");
  EXPECT_NE(log.find("] no line feed at the end"), std::string::npos) << log;
}

// A log that cannot be opened (here a folder stands in its place), or one that stops taking
// lines (here the device that is always full): the game runs all the same, and it is said.
TEST(GameSession, ALogThatCannotBeWrittenIsSaidAndTheGameStillRuns) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& log)> make;
    bool told_at_start;
  } cases[] = {
      {"a folder in the log's place", [](const fs::path& log) { fs::create_directories(log); },
       true},
      {"a log that takes no lines", [](const fs::path& log) { fs::create_symlink("/dev/full", log); },
       false},
  };
  for (const auto& c : cases) {
    if (!c.told_at_start && !fs::exists("/dev/full")) continue;
    SessionFixture f;
    f.set("TORVANE_STANDIN_EXIT=0\nTORVANE_STANDIN_RUN_MS=100");
    const fs::path log = f.play_dir / "last.log";
    fs::create_directories(f.play_dir);
    c.make(log);
    ::testing::internal::CaptureStderr();
    auto started = play(f.ctx(), false);
    ASSERT_TRUE(started) << c.what << ": " << started.error();
    EXPECT_EQ(f.shell.events.next("game-exit"), json(0)) << c.what;
    std::string err = ::testing::internal::GetCapturedStderr();
    const std::string said = "[launcher] the session log cannot be written: " + log.string() + ": ";
    EXPECT_NE(err.find(said + (c.told_at_start ? "Is a directory" : "No space left on device")),
              std::string::npos)
        << c.what << ": " << err;
    EXPECT_NE(err.find("[launcher] Play: started, log " + log.string()), std::string::npos) << err;
    if (c.told_at_start) {
      EXPECT_EQ(started->logs.log_error, log.string() + ": Is a directory") << c.what;
    } else {
      EXPECT_EQ(started->logs.log_error, std::nullopt) << c.what;
    }
    EXPECT_FALSE(fs::exists(f.play_dir / "last.log.raw")) << c.what;
  }
}

TEST(GameSession, ClosingJoinsTheWatcherAndLeavesTheGameRunning) {
  SessionFixture f;
  f.set("TORVANE_STANDIN_RUN_MS=20000");
  ASSERT_TRUE(play(f.ctx(), false));
  auto pid = f.state.job.get();
  ASSERT_TRUE(pid);
  auto t0 = std::chrono::steady_clock::now();
  f.state.threads.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(f.state.threads.size(), 0u);
  EXPECT_EQ(::kill(*pid, 0), 0) << "the game ends with the launcher";
  EXPECT_FALSE(f.shell.events.wait_for("game-exit", 300ms));
  platform::kill_tree(*pid, true);
  ::waitpid(*pid, nullptr, 0);
}

TEST(GameSession, StopEndsTheGameAndAStubbornOneIsKilled) {
  SessionFixture f;
  f.set("TORVANE_STANDIN_IGNORE_TERM=1");
  ASSERT_TRUE(play(f.ctx(), false));
  std::this_thread::sleep_for(300ms);
  auto t0 = std::chrono::steady_clock::now();
  stop_game(f.state);
  EXPECT_EQ(f.shell.events.next("game-exit"), json(-1));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 7s);  // SIGTERM ignored: SIGKILL after 8 s
  EXPECT_FALSE(f.state.job.get());
  stop_game(f.state);  // nothing runs: nothing happens
}

// The process ids the stand-ins recorded in `rec` (host.json, game.json), once both are there.
struct Started {
  pid_t host = 0, game = 0;
};
Started started_ids(const fs::path& rec) {
  // What is waited for: the stand-in game has written its record (it does so first thing).
  for (int i = 0; i < 3000 && !fs::exists(rec / "game.json"); ++i)
    std::this_thread::sleep_for(10ms);
  Started s;
  s.host = json::parse(test::read_file(rec / "host.json"))["pid"].get<pid_t>();
  s.game = json::parse(test::read_file(rec / "game.json"))["pid"].get<pid_t>();
  return s;
}

// Gone for good: not even a zombie waiting for its parent.
bool gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}
void wait_gone(pid_t pid) {
  // What is waited for: the process has ended and been reaped.
  for (int i = 0; i < 3000 && !gone(pid); ++i) std::this_thread::sleep_for(10ms);
}

// A host that leaves the game running in the background ends at once: the session goes on while
// the game runs (no second start, no saves operation), and a stop reaches the game.
TEST(GameSession, AGameItsHostLeftRunningIsStillTheSession) {
  SessionFixture f;
  f.set("TORVANE_STANDIN_HOST_DETACH=1\nTORVANE_STANDIN_RECORD=" + (f.home / "rec").string());
  ASSERT_TRUE(play(f.ctx(), false));
  auto ids = started_ids(f.home / "rec");
  wait_gone(ids.host);  // the watcher has reaped the host
  ASSERT_TRUE(gone(ids.host));
  EXPECT_FALSE(gone(ids.game));
  EXPECT_TRUE(f.state.job.get());
  EXPECT_EQ(play(f.ctx(), false).error(), "game-running");
  auto op = [](const saves::Locations& loc) -> Result<fs::path> { return loc.port; };
  EXPECT_EQ(with_saves(f.host, f.state, op).error(), kSavesBusy);

  stop_game(f.state);
  EXPECT_EQ(f.shell.events.next("game-exit"), json(0));  // the host's own code
  EXPECT_TRUE(gone(ids.game)) << "the end is told only once the whole group has ended";
  EXPECT_FALSE(f.state.job.get());
  EXPECT_NE(test::read_file(f.play_dir / "last.log").find("SIGTERM: saving settings"),
            std::string::npos)
      << "the game's output after its host ended is in the log";
}

// A host that obeys SIGTERM at once while its game ignores it: the game is still killed 8 s later,
// and the session lasts until then.
TEST(GameSession, AGameThatOutlivesItsStoppedHostIsKilled) {
  SessionFixture f;
  f.set("TORVANE_STANDIN_HOST_TERM_EXIT=1\nTORVANE_STANDIN_IGNORE_TERM=1\nTORVANE_STANDIN_RECORD=" +
        (f.home / "rec").string());
  ASSERT_TRUE(play(f.ctx(), false));
  auto ids = started_ids(f.home / "rec");
  auto t0 = std::chrono::steady_clock::now();
  stop_game(f.state);
  wait_gone(ids.host);
  ASSERT_TRUE(gone(ids.host));
  EXPECT_FALSE(gone(ids.game));
  EXPECT_EQ(play(f.ctx(), false).error(), "game-running");
  EXPECT_EQ(f.shell.events.next("game-exit"), json(-1));  // the host ended by the signal
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 7s);   // SIGTERM ignored: SIGKILL after 8 s
  EXPECT_TRUE(gone(ids.game));
  EXPECT_FALSE(f.state.job.get());
}

// Peak resident memory of this process so far (VmHWM), in bytes.
uint64_t peak_rss() {
  for (const auto& line : split(test::read_file("/proc/self/status"), '\n'))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// A game printing one endless line: the log holds its first 64 KiB and the mark, the stamper's
// memory stays flat, and the end is told as soon as the game ends.
TEST(GameSession, AnEndlessLineIsCutAndMemoryStaysFlat) {
  SessionFixture f;
  constexpr uint64_t kLine = 256u << 20;
  f.set("TORVANE_STANDIN_FLOOD=" + std::to_string(kLine) +
        "\nTORVANE_STANDIN_FLOOD_LINE=1\nTORVANE_STANDIN_EXIT=0");
  const uint64_t before = peak_rss();
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(play(f.ctx(), false));
  ASSERT_EQ(f.shell.events.next("game-exit", 300s), json(0));
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const uint64_t grew = peak_rss() - before;
  std::string log = test::read_file(f.play_dir / "last.log");
  EXPECT_LT(log.size(), 1u << 20);
  const auto mark = log.find(kLineCutMark);
  ASSERT_NE(mark, std::string::npos);
  // The flood's line, cut: it began after the start-up lines, so it holds at most the bound.
  const auto begin = log.rfind('\n', mark) + 1 + 11;
  EXPECT_LE(mark - begin, kMaxLineBytes);
  EXPECT_GE(mark - begin, kMaxLineBytes - 64);
  // What came after the line's end (the stand-in's last line ends the flood's line) is dropped,
  // and the lines after it are whole.
  EXPECT_EQ(log.find("ending with code 0"), std::string::npos);
  EXPECT_LT(grew, 64u << 20) << "the unfinished line is not kept whole";
  std::printf("256 MiB line: game and log done in %.2f s; peak RSS grew by %.1f MiB\n", secs,
              static_cast<double>(grew) / (1 << 20));
}

// While something rewrites the game (the blocker says what), a start is refused with its text and
// gives the gate back at once.
TEST(GameSession, AStartIsRefusedWhileTheGameIsRebuilt) {
  SessionFixture f;
  auto ctx = f.ctx();
  bool rebuilding = true;
  ctx.start_blocker = [&]() -> std::optional<std::string> {
    if (rebuilding) return std::string(kStartDuringBuild);
    return std::nullopt;
  };
  ::testing::internal::CaptureStderr();
  auto refused = play(ctx, false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string("[launcher] Play refused: ") + kStartDuringBuild + "\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kStartDuringBuild);
  EXPECT_FALSE(f.state.job.get());
  EXPECT_EQ(f.state.gate.get(), GateHolder::none);
  rebuilding = false;
  f.set("TORVANE_STANDIN_EXIT=0");
  ASSERT_TRUE(play(ctx, false));
  EXPECT_EQ(f.shell.events.next("game-exit"), json(0));
}

TEST(GameSession, Refusals) {
  SessionFixture f;
  settings::Settings s = settings::load_settings_file(f.host);
  struct Case {
    std::function<void(settings::Settings&)> change;
    int kind;
    std::string text;
    Code code;
  } cases[] = {
      {[&](settings::Settings& x) { x.portDir = ""; }, 0,
       "no port folder: pick it in Advanced > Install / rebuild", Code::no_port},
      {[&](settings::Settings& x) { x.portDir = (f.home / "empty").string(); }, 0,
       "missing in " + (f.home / "empty").string() +
           ": build/BTUS40417/Torvane, build/BTUS40417/TorvaneRecomp, game/BTUS40417/EBOOT.elf",
       Code::port_incomplete},
      {[&](settings::Settings& x) { x.discPath = ""; }, 1, "no-disc", Code::no_disc},
      // The reports folder cannot be made: a file is in its place.
      {[&](settings::Settings&) { test::write_file(settings::data_root(f.host) / "reports", ""); },
       2, (settings::data_root(f.host) / "reports").string() + ": Not a directory", Code::file},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto x = s;
    cases[i].change(x);
    auto r = play_run(f.host, x, i == 3);
    ASSERT_TRUE(r.refusal) << i;
    EXPECT_EQ(r.refusal->kind, cases[i].kind);
    EXPECT_EQ(r.refusal->text, cases[i].text);
    EXPECT_EQ(r.refusal->code, cases[i].code) << i;
  }
}

TEST(GameSession, LogsAreArchivedAndPruned) {
  SessionFixture f;
  fs::create_directories(f.play_dir / "logs");
  for (int i = 0; i < 11; ++i) {
    auto p = f.play_dir / "logs" / ("session-2026010" + std::to_string(i % 10) + "-00000" +
                                    std::to_string(i / 10) + ".log");
    test::write_file(p, "old");
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(100 - i));
  }
  test::write_file(f.play_dir / "logs/notes.txt", "mine");
  test::write_file(f.play_dir / "last.log", "previous session");
  auto first = session_log(f.host, f.play_dir, std::nullopt);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->previous);
  EXPECT_EQ(test::read_file(*first->previous), "previous session");
  // Same second again: the archive name gets "-2".
  test::write_file(f.play_dir / "last.log", "again");
  fs::last_write_time(f.play_dir / "last.log", fs::last_write_time(*first->previous));
  auto second = session_log(f.host, f.play_dir, std::nullopt);
  ASSERT_TRUE(second->previous);
  std::string a = first->previous->stem().string(), b = second->previous->stem().string();
  EXPECT_EQ(b, a + "-2");

  int sessions = 0;
  for (const auto& e : fs::directory_iterator(f.play_dir / "logs"))
    sessions += e.path().filename().string().starts_with("session-");
  EXPECT_EQ(sessions, 10);
  EXPECT_TRUE(fs::exists(f.play_dir / "logs/notes.txt"));
  EXPECT_TRUE(fs::exists(*second->previous));

  auto report = session_log(f.host, f.play_dir, f.home / "report");
  EXPECT_EQ(report->log, f.home / "report/game.log");
  EXPECT_FALSE(report->previous);
}

TEST(GameSession, StampedLines) {
  EXPECT_EQ(stamp_line(0, "a"), "[    0.00] a");
  EXPECT_EQ(stamp_line(12.345, "b"), "[   12.35] b");
  EXPECT_EQ(stamp_line(123456.7, ""), "[123456.70] ");
}

// The events of a report's index, in order.
std::vector<std::string> event_names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& line : split(test::read_file(folder / "events.tsv"), '\n')) {
    auto fields = split(line, '\t');
    if (line.empty() || line[0] == '#' || fields.size() < 4) continue;
    out.push_back(fields[3] + (fields.size() > 4 && !fields[4].empty() ? " " + fields[4] : ""));
  }
  return out;
}

TEST(GameSession, DebugSessionStoppedByTheUser) {
  SessionFixture f;
  f.set("TORVANE_STANDIN_RECORD=" + (f.home / "rec").string());
  auto started = play(f.ctx(), true);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(started->facts.report);
  const fs::path folder = *started->facts.report;
  EXPECT_EQ(folder.parent_path(), settings::data_root(f.host) / "reports");
  EXPECT_EQ(started->logs.log, folder / "game.log");
  EXPECT_EQ(started->logs.previous, std::nullopt);
  auto current = f.state.debug_report.get();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->folder, folder);
  EXPECT_TRUE(current->live);

  std::this_thread::sleep_for(3000ms);  // one tick
  stop_game(f.state);
  auto exit_code = f.shell.events.next("game-exit");
  ASSERT_TRUE(exit_code);
  EXPECT_EQ(f.shell.events.wait_for("report-changed"), exit_code);
  EXPECT_FALSE(f.state.debug_report.get()->live);
  EXPECT_EQ(f.state.last_log.get(), folder / "game.log");

  auto events = event_names(folder);
  ASSERT_GE(events.size(), 4u);
  EXPECT_TRUE(events.front().starts_with("start pid=")) << events.front();
  EXPECT_EQ(events[1], "tick");
  // A tick may still come between the stop and the end of the process.
  auto stop = std::find(events.begin(), events.end(), "stop");
  ASSERT_NE(stop, events.end());
  for (auto it = stop + 1; it + 1 < events.end(); ++it) EXPECT_EQ(*it, "tick");
  // The stand-in ends on SIGTERM with code 0.
  EXPECT_EQ(events.back(), "exit code=0");
  EXPECT_FALSE(fs::exists(folder / "crash.ips"));

  // The game got the debug variables after the launch ones.
  auto rec = json::parse(test::read_file(f.home / "rec/game.json"));
  EXPECT_EQ(rec["env"]["PS3MORPH_METAL_FRAME_DUMP"], (folder / "frame.ppm").string());
  EXPECT_EQ(rec["env"]["LV2_ERRDBG"], "1");
  EXPECT_TRUE(fs::exists(folder / "frame.ppm"));
  std::string system = test::read_file(folder / "system.txt");
  EXPECT_NE(system.find("\nmacos: 14.5 (23F79)\n"), std::string::npos) << system;
  EXPECT_NE(system.find("  PS3MORPH_METAL_FRAME_DUMP='~/Library/"), std::string::npos) << system;
  EXPECT_EQ(system.find(f.home.path().string()), std::string::npos) << system;
  EXPECT_NE(test::read_file(folder / "game.log").find("[lv2] error: "), std::string::npos);
}

TEST(GameSession, DebugSessionCrashKeepsTheSystemsCrashReport) {
  SessionFixture f;
  f.set("TORVANE_STANDIN_CRASH=1\nTORVANE_STANDIN_RUN_MS=1000");
  auto started = play(f.ctx(), true);
  ASSERT_TRUE(started) << started.error();
  const fs::path folder = started->facts.report.value();
  // What macOS leaves in the user's DiagnosticReports when the game crashes; an older one of
  // another session is not taken.
  test::write_file(f.host.crash_reports() / "TorvaneRecomp-2026-12-14-101500.ips", "{\"crash\":1}");
  test::write_file(f.host.crash_reports() / "TorvaneRecomp-2020-01-01-000000.ips", "old");
  test::set_mtime(f.host.crash_reports() / "TorvaneRecomp-2020-01-01-000000.ips", 1577836800);
  EXPECT_EQ(f.shell.events.next("game-exit"), json(-1));
  EXPECT_EQ(f.shell.events.wait_for("report-changed"), json(-1));
  auto events = event_names(folder);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[events.size() - 2], "exit signal=11");
  EXPECT_EQ(events.back(), "crash-report file=TorvaneRecomp-2026-12-14-101500.ips");
  EXPECT_EQ(test::read_file(folder / "crash.ips"), "{\"crash\":1}");
}

TEST(GameSession, SessionExitLooksForCrashReportsOnlyAfterAFailure) {
  SessionFixture f;
  test::write_file(f.host.crash_reports() / "Torvane-1.ips", "report");
  struct Case {
    std::optional<platform::ExitStatus> status;
    bool stopped;
    std::string exit;
    bool looks;
  } cases[] = {
      {platform::ExitStatus{std::nullopt, 11}, false, "signal=11", true},
      {platform::ExitStatus{std::nullopt, 15}, true, "signal=15", false},
      {platform::ExitStatus{3, std::nullopt}, false, "code=3", true},
      {platform::ExitStatus{3, std::nullopt}, true, "code=3", false},
      {platform::ExitStatus{0, std::nullopt}, false, "code=0", false},
      {platform::ExitStatus{}, false, "unknown", false},
      {std::nullopt, false, "unknown", false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    fs::path folder = f.home / ("r" + std::to_string(i));
    fs::create_directories(folder);
    if (c.stopped) session_event(folder, "stop", "");
    session_exit(f.host, folder, c.status, 0, 1);
    auto events = event_names(folder);
    EXPECT_EQ(events.at(c.stopped ? 1 : 0), "exit " + c.exit) << i;
    EXPECT_EQ(fs::exists(folder / "crash.ips"), c.looks) << i;
  }
}

}  // namespace
}  // namespace tor::game

#include "game/running.hpp"

namespace tor::game {
namespace {

TEST(GameSession, SavesGuardRefusesWhileAGameRuns) {
  SessionFixture f;
  auto op = [&](const saves::Locations& loc) -> Result<fs::path> { return loc.port; };
  auto ok = with_saves(f.host, f.state, op);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, f.play_dir / "dev_hdd0/home/00000001/savedata");

  f.state.job.set(4242);
  EXPECT_EQ(with_saves(f.host, f.state, op).error(), kSavesBusy);
  f.state.job.set(std::nullopt);

  // A game started outside the launcher (from a terminal) counts too.
  platform::Command c;
  c.program = (f.port / "build/BTUS40417/TorvaneRecomp").string();
  c.args = {(f.port / "game/BTUS40417/EBOOT.elf").string()};
  c.cwd = f.play_dir;
  fs::create_directories(f.play_dir);
  c.env = platform::Env::inherit(f.host);
  c.env.set("TORVANE_STANDIN_NO_SAVE", "1");
  c.out = platform::Redirect::Null();
  c.err = platform::Redirect::Null();
  auto game = platform::spawn(c);
  ASSERT_TRUE(game) << game.error();
  bool seen = false;
  for (int i = 0; i < 100 && !seen; ++i) {
    seen = process_running(f.host, kGameProcess);
    if (!seen) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(with_saves(f.host, f.state, op).error(), kSavesBusy);
  platform::kill_tree(game->pid(), true);
  (void)game->wait();
}

TEST(GameSession, TheStamperKeepsUpWithAFlood) {
  SessionFixture f;
  f.set("TORVANE_STANDIN_FLOOD=52428800\nTORVANE_STANDIN_EXIT=0");
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(play(f.ctx(), false));
  ASSERT_EQ(f.shell.events.next("game-exit"), json(0));
  auto after_exit = std::chrono::steady_clock::now();
  // The log is complete when "game-exit" arrives: the stamper has drained the raw file.
  EXPECT_FALSE(fs::exists(f.play_dir / "last.log.raw"));
  auto size = fs::file_size(f.play_dir / "last.log");
  EXPECT_GT(size, 52428800u);
  std::printf("50 MiB flood: game and stamped log done in %.2f s, log %llu bytes\n",
              std::chrono::duration<double>(after_exit - t0).count(),
              static_cast<unsigned long long>(size));
}

}  // namespace
}  // namespace tor::game
