#include "game/playtime.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/json.hpp"
#include "common/text.hpp"
#include "game/session.hpp"
#include "platform/liveness.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"
#include "support/formats_support.hpp"
#include "support/recording_shell.hpp"
#include "support/sample_disc.hpp"
#include "support/standin_host.hpp"
#include "support/standin_port.hpp"
#include "support/temp_dir.hpp"

namespace tor::game::playtime {
namespace {

using namespace std::chrono_literals;

struct Home {
  test::TempDir home;
  platform::Host host = test::standin_host(home.path());
  fs::path file() const { return file_path(host); }
  json content() const { return json::parse(test::read_file(file())); }
  // The error code keeps a data folder that doesn't exist from throwing; the list is then empty.
  std::vector<fs::path> set_aside() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(file().parent_path(), ec))
      if (e.path().filename().string().starts_with("playtime.json.damaged-")) out.push_back(e.path());
    return out;
  }
};

// A process id that has certainly ended (reaped), for a session whose launcher died.
pid_t dead_pid() {
  pid_t p = ::fork();
  // `_exit` skips the exit handlers and stream flushing the child inherited from the test process.
  if (p == 0) ::_exit(0);
  ::waitpid(p, nullptr, 0);
  return p;
}

// The id is built from `start`, so records put in one file need different start times. No owner is
// set: the record has already ended, so there is nothing to settle.
Record finished(uint64_t start, uint64_t seconds, const std::string& end = "closed") {
  Record r;
  r.id = "r" + std::to_string(start);
  r.start = start;
  r.seconds = seconds;
  r.end = end;
  r.code = 0;
  return r;
}

TEST(PlaytimeFile, NothingRecordedLeavesNoFileAndAnEmptyHistory) {
  Home h;
  auto got = history(h.host);
  EXPECT_EQ(got.total_seconds, 0u);
  EXPECT_EQ(got.sessions, 0u);
  EXPECT_EQ(got.last_played, 0u);
  EXPECT_TRUE(got.recent.empty());
  relink(h.host, "/a", "/b");
  // Checks the folder rather than the file, so neither reading nor relinking may create even an
  // empty data root.
  EXPECT_FALSE(fs::exists(settings::data_root(h.host)));
}

TEST(PlaytimeFile, DamagedOrOversizedFilesAreSetAsideAndCountingStartsAgain) {
  // Four ways to be unusable: broken JSON, valid JSON that isn't an object, a negative count, and
  // a file ten bytes over the limit.
  for (std::string bad : {std::string("{\"sessions\": [oops"), std::string("[1, 2]"),
                          std::string(R"({"earlierSeconds": -1, "earlierSessions": 0,
                                         "lastPlayed": 0, "sessions": []})"),
                          std::string(kMaxFileBytes + 10, ' ')}) {
    Home h;
    test::write_file(h.file(), bad);
    ::testing::internal::CaptureStderr();
    auto got = history(h.host);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got.sessions, 0u);
    auto aside = h.set_aside();
    // The message is cut to 40 characters because the oversized case would print a megabyte.
    ASSERT_EQ(aside.size(), 1u) << bad.substr(0, 40);
    EXPECT_EQ(test::read_file(aside[0]), bad);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("[launcher] " + h.file().string()), std::string::npos) << err;
    EXPECT_NE(err.find("set aside as " + aside[0].filename().string()), std::string::npos) << err;

    // A session starts on a fresh file.
    Record r;
    r.start = 100;
    // The owner is the test process itself, which is alive, so the session isn't settled as lost
    // before `finish` reaches it.
    auto id = begin(h.host, r, ::getpid());
    ASSERT_TRUE(id);
    finish(h.host, *id, 7, {"closed", 0, std::nullopt});
    EXPECT_EQ(history(h.host).total_seconds, 7u);
  }
}

TEST(PlaytimeFile, ASessionWhoseOwnerDiedIsLostWithItsLastLengthAndALiveOneIsNot) {
  Home h;
  Record r;
  r.start = 1000;
  auto mine = begin(h.host, r, ::getpid());
  ASSERT_TRUE(mine);
  progress(h.host, *mine, 40);
  // Another launcher's session, written as that launcher would, before it was killed.
  ASSERT_TRUE(update(h.host, [&](File& f) {
    Record other;
    other.id = "other";
    other.start = 2000;
    other.seconds = 30;
    other.owner = dead_pid();
    other.owner_token = 12345;
    // Goes in at the front because the list is newest first; the session begun above moves to
    // index 1.
    f.sessions.insert(f.sessions.begin(), other);
    return true;
  }));
  auto got = history(h.host);
  ASSERT_EQ(got.recent.size(), 1u);
  EXPECT_EQ(got.recent[0].end, "lost");
  EXPECT_EQ(got.recent[0].seconds, 30u);
  EXPECT_EQ(got.recent[0].code, std::nullopt);
  // The end time is start plus last written length: 2000 + 30.
  EXPECT_EQ(got.last_played, 2030u);
  EXPECT_EQ(got.total_seconds, 30u);  // the running one counts once it ends
  EXPECT_EQ(h.content()["sessions"][1]["end"], "running");
  EXPECT_EQ(h.content()["sessions"][1]["seconds"], 40);

  finish(h.host, *mine, 50, {"stopped", -1, 15});
  got = history(h.host);
  EXPECT_EQ(got.sessions, 2u);
  EXPECT_EQ(got.total_seconds, 80u);
  // The last session to end sets this, even when the time is earlier: 1000 + 50 replaces 2030. The
  // list order doesn't follow the ends either, so this session stays second.
  EXPECT_EQ(got.last_played, 1050u);
  EXPECT_EQ(got.recent[1].end, "stopped");
  EXPECT_EQ(got.recent[1].signal, 15);
}

TEST(PlaytimeFile, TotalsKeepCountingPastTheRecentListAndLogsFollowTheirArchive) {
  Home h;
  fs::path log = h.home / "play/last.log", archived = h.home / "play/logs/session-1.log";
  test::write_file(archived, "x");
  ASSERT_TRUE(update(h.host, [&](File& f) {
    // Session i starts at i * 100 and lasts i seconds. Inserting each at the front leaves the
    // newest, start 5500, at index 0.
    for (uint64_t i = 1; i <= kRecent + 5; ++i) f.sessions.insert(f.sessions.begin(), finished(i * 100, i));
    f.sessions.front().log = log.string();
    f.sessions[1].log = (h.home / "gone.log").string();
    return true;
  }));
  relink(h.host, log, archived);
  auto got = history(h.host);
  const uint64_t n = kRecent + 5;
  EXPECT_EQ(got.sessions, n);
  // The sum of 1 to 55 is 1540, which includes the sessions no longer listed.
  EXPECT_EQ(got.total_seconds, n * (n + 1) / 2);
  ASSERT_EQ(got.recent.size(), kRecent);
  EXPECT_EQ(got.recent.front().start, n * 100);  // newest first
  EXPECT_EQ(got.recent.front().log, archived.string());
  EXPECT_EQ(got.recent[1].log, "");  // no longer there
  EXPECT_EQ(h.content()["sessions"].size(), kRecent);
  // The five oldest, 1 to 5 seconds long, have left the list and count only through the earlier
  // totals.
  EXPECT_EQ(h.content()["earlierSessions"], 5);
}

TEST(PlaytimeFile, WritersInParallelLoseNoSession) {
  Home h;
  // Separate opens of the lock file exclude each other as separate launchers do.
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        Record r;
        r.start = static_cast<uint64_t>(t * 100 + i);
        auto id = begin(h.host, r, ::getpid());
        // A failed assertion here leaves only this thread's function; the totals below would then
        // also come out short.
        ASSERT_TRUE(id);
        progress(h.host, *id, 1);
        finish(h.host, *id, 2, {"closed", 0, std::nullopt});
      }
    });
  for (auto& w : writers) w.join();
  auto got = history(h.host);
  EXPECT_EQ(got.sessions, 40u);
  // Forty sessions of 2 seconds each. The final length replaces the 1 written as progress and
  // isn't added to it.
  EXPECT_EQ(got.total_seconds, 80u);
  EXPECT_FALSE(fs::exists(h.file().string() + ".tmp"));
}

TEST(PlaytimeClock, ProcessTokensTellALiveProcessFromAnEndedOne) {
  auto me = platform::process_token(::getpid());
  ASSERT_TRUE(me);
  EXPECT_TRUE(platform::same_process_alive(::getpid(), *me));
  // The right id with a wrong token must count as another process, which is how a reused id is
  // told apart.
  EXPECT_FALSE(platform::same_process_alive(::getpid(), *me + 1));
  EXPECT_FALSE(platform::process_token(dead_pid()));
  // An ended child not yet reaped (a zombie) has ended too.
  pid_t z = ::fork();
  if (z == 0) ::_exit(0);
  // The child needs a moment to exit, so this polls for up to 5 seconds. It must come before the
  // `waitpid`, as the id stays reserved for the zombie until then.
  for (int i = 0; i < 500 && platform::process_token(z); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(platform::process_token(z));
  ::waitpid(z, nullptr, 0);
}

// Sessions of the window, with the stand-in game.
struct SessionHome {
  // Declared first because the members below build their paths from it, and so destroyed last,
  // after `state`.
  test::TempDir home;
  platform::Host host = test::standin_host(home.path());
  std::shared_ptr<test::RecordingShell> shell = std::make_shared<test::RecordingShell>();
  GameState state;
  fs::path port = home / "work/port";
  fs::path play_dir = home / "play";

  SessionHome() {
    host.system_root = home / "sys";
    test::put_standin_build(port);
    test::make_sample_disc(home / "disc");
  }
  void set(const std::string& extra, bool track = true) {
    settings::Settings s;
    s.portDir = port.string();
    s.discPath = (home / "disc").string();
    s.playDir = play_dir.string();
    s.trackPlaytime = track;
    s.extraEnv = extra + "\nTORVANE_STANDIN_NO_SAVE=1\nTORVANE_STANDIN_FRAME_MS=20";
    ASSERT_TRUE(settings::write_settings(host, s));
  }
  // The context points at this object's `state`, so the object has to outlive the sessions started
  // with it.
  SessionContext ctx() { return SessionContext{host, &state, shell, {}}; }
};

TEST(PlaytimeSessions, EachEndIsRecordedWithItsLengthAndCode) {
  struct Case {
    const char* name;
    std::string env;
    bool stop;
    const char* end;
    std::optional<int> code, signal;
  };
  const std::vector<Case> cases = {
      {"closed", "TORVANE_STANDIN_RUN_MS=2000", false, "closed", 0, std::nullopt},
      {"exit code", "TORVANE_STANDIN_EXIT=3", false, "crashed", 3, std::nullopt},
      {"crash", "TORVANE_STANDIN_CRASH=1", false, "crashed", -1, SIGSEGV},
      {"stop", "", true, "stopped", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHome h;
    h.set(c.env);
    auto started = play(h.ctx(), c.stop);  // the stopped one is a debug session
    ASSERT_TRUE(started) << started.error();
    // Written as it starts, before its end is known.
    auto running = json::parse(test::read_file(file_path(h.host)))["sessions"][0];
    EXPECT_EQ(running["end"], "running");
    EXPECT_EQ(running["log"], path_text(started->logs.log));
    if (c.stop) {
      // Waits up to 3 seconds for a first frame in the report folder, so that the stop meets a
      // game that is already drawing.
      for (int i = 0; i < 300 && !fs::exists(*started->facts.report / "frame.ppm"); ++i)
        std::this_thread::sleep_for(10ms);
      stop_game(h.state);
    }
    ASSERT_TRUE(h.shell->events.next("game-exit", 30s));
    auto got = history(h.host);
    ASSERT_EQ(got.recent.size(), 1u);
    const Record& r = got.recent[0];
    EXPECT_EQ(r.end, c.end);
    if (!c.stop) {
      EXPECT_EQ(r.code, c.code);
      EXPECT_EQ(r.signal, c.signal);
    }
    EXPECT_EQ(r.kind, "campaign");
    EXPECT_EQ(r.debug, c.stop);
    EXPECT_EQ(r.log, path_text(started->logs.log));
    EXPECT_EQ(got.sessions, 1u);
    EXPECT_EQ(got.last_played, r.start + r.seconds);
    // Only this case has a known minimum length: it runs for 2000 ms, and asking for 1 second
    // leaves room for rounding. The others may end within their first second and record 0.
    if (std::string(c.name) == "closed") {
      EXPECT_GE(r.seconds, 1u);
    }
  }
}

TEST(PlaytimeSessions, SwitchedOffRecordsNothingAndKeepsWhatWasRecorded) {
  SessionHome h;
  h.set("TORVANE_STANDIN_EXIT=0", false);
  ASSERT_TRUE(play(h.ctx(), false));
  ASSERT_TRUE(h.shell->events.next("game-exit", 30s));
  EXPECT_FALSE(fs::exists(file_path(h.host)));

  // What was recorded stays, and only its log's new place is written.
  h.set("TORVANE_STANDIN_EXIT=0", true);
  ASSERT_TRUE(play(h.ctx(), false));
  ASSERT_TRUE(h.shell->events.next("game-exit", 30s));
  h.set("TORVANE_STANDIN_EXIT=0", false);
  auto before = history(h.host);
  ASSERT_EQ(before.sessions, 1u);
  // Starting again archives the previous session's log. The record must follow it even with
  // tracking off, while the count and total stay as they were.
  auto again = play(h.ctx(), false);
  ASSERT_TRUE(again);
  ASSERT_TRUE(h.shell->events.next("game-exit", 30s));
  auto after = history(h.host);
  EXPECT_EQ(after.sessions, 1u);
  EXPECT_EQ(after.total_seconds, before.total_seconds);
  ASSERT_TRUE(again->logs.previous);
  EXPECT_EQ(after.recent[0].log, path_text(*again->logs.previous));
}

TEST(PlaytimeSessions, ALauncherClosingWhileTheGameRunsLeavesItLost) {
  SessionHome h;
  h.set("TORVANE_STANDIN_RUN_MS=20000");
  ASSERT_TRUE(play(h.ctx(), false));
  // The id is taken while the job still holds it, since the test has to end the game itself
  // afterwards.
  auto pid = h.state.job.get();
  ASSERT_TRUE(pid);
  // Stopping the threads stands for the launcher closing. The game would run for 20 seconds, so it
  // is still alive and its real end can't be known.
  h.state.threads.stop();
  auto got = history(h.host);
  ASSERT_EQ(got.recent.size(), 1u);
  EXPECT_EQ(got.recent[0].end, "lost");
  platform::kill_tree(*pid, true);
  ::waitpid(*pid, nullptr, 0);
}

}  // namespace
}  // namespace tor::game::playtime
