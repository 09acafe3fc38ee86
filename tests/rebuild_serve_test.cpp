// A rebuild as the page drives it: the real launcher with the browser shell, the stand-in port, a
// real zsh job in its own process group, and the events it streams back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <thread>

#include "common/json.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"
#include "setup/build_lock.hpp"
#include "support/launcher_process.hpp"
#include "support/process_group.hpp"
#include "support/sample_disc.hpp"
#include "support/served_session.hpp"
#include "support/standin_host.hpp"
#include "support/standin_port.hpp"
#include "support/temp_dir.hpp"

namespace tor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts rebuilds through the launcher's commands and follows them by the events they send back. A
// test calls start_launcher first, which lays out a port, writes settings that point to it and
// only then starts the session; invoke and lines depend on that session. start_rebuild answers as
// soon as the job is accepted, output arrives as rebuild-line events, and rebuild-exit brings the
// code. One test lets a full build finish, the other cancels a job that hangs.
class RebuildServe : public ::testing::Test {
 protected:
  void start_launcher(const std::map<std::string, std::string>& env,
                      const std::optional<fs::path>& disc = {}) {
    auto p = test::lay_out_standin_port(home / "port");
    ASSERT_TRUE(p.ok()) << p.error();
    port = *p;
    settings::Settings s;
    s.portDir = port.string();
    if (disc) s.discPath = disc->string();
    ASSERT_TRUE(settings::write_settings(host, s).ok());
    app = std::make_unique<test::ServedSession>(host, env);
    ASSERT_TRUE(app->ready()) << "the launcher did not serve";
  }
  json invoke(const std::string& command, const json& args) { return app->call(command, args); }
  std::vector<std::string> lines() { return app->events().lines("rebuild-line"); }

  test::TempDir home;
  // Built from home's path, so home has to stay declared above it.
  platform::Host host = test::standin_host(home.path());
  fs::path port;
  // Declared last and so destroyed first, while home and host still exist.
  std::unique_ptr<test::ServedSession> app;
};

TEST_F(RebuildServe, FullRebuildStreamsAndBuildsTheGame) {
  // The remembered disc is where the build decrypts the game executable from.
  auto disc = home / "disc";
  test::make_sample_disc(disc);
  start_launcher({{"TOR_DEPS", (home / "deps").string()}}, disc);
  // An empty list of steps asks for the full rebuild, and jobs is left null.
  auto r = invoke("start_rebuild", {{"req", {{"steps", json::array()}, {"jobs", nullptr}}}});
  ASSERT_EQ(r, (json{{"ok", true}, {"value", nullptr}})) << r.dump();
  auto code = app->events().wait_for("rebuild-exit");
  ASSERT_TRUE(code) << ::testing::PrintToString(lines());
  EXPECT_EQ(*code, 0) << ::testing::PrintToString(lines());

  auto l = lines();
  ASSERT_FALSE(l.empty());
  // The trailing space is expected: step names would follow it, and none were given.
  EXPECT_EQ(l.front(), "$ cd " + port.string() + " && tools/rebuild.sh ");
  // No Homebrew here and an empty prefix: the port's bootstrap ran first.
  for (const char* want : {"==> deps", "==> toolkit", "==> decrypt", "==> build", "==> done"})
    EXPECT_NE(std::find(l.begin(), l.end(), want), l.end()) << want;
  // The exit event has to come last, so no output line may arrive after the code.
  EXPECT_EQ(app->events().events().back().first, "rebuild-exit");

  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape.
  EXPECT_EQ(test::read_file(port / "game/BTUS40417/EBOOT.elf"),
            "\x7f" "ELF" + test::read_file(disc / "PS3_GAME/USRDIR/EBOOT.BIN"));
  auto builds = invoke("builds_at", {{"path", port.string()}});
  EXPECT_EQ(builds["value"]["ok"], true) << builds.dump();
  EXPECT_TRUE(settings::deps_ready(home / "deps"));
  // The slot is free again: the next rebuild starts.
  auto again = invoke("start_rebuild", {{"req", {{"steps", {"toolkit"}}}}});
  EXPECT_EQ(again["ok"], true) << again.dump();
}

TEST_F(RebuildServe, CancelStopsTheJobsWholeProcessGroup) {
  auto pidfile = home / "rebuild.pid";
  start_launcher({{"TOR_STANDIN_HANG_AT", "toolkit"}, {"TOR_STANDIN_PIDFILE", pidfile.string()}});
  ASSERT_EQ(invoke("start_rebuild", {{"req", {{"steps", {"toolkit"}}}}})["ok"], true);
  auto second = invoke("start_rebuild", {{"req", {{"steps", json::array()}}}});
  EXPECT_EQ(second, (json{{"ok", false},
                          {"error", "a rebuild is already running"},
                          {"code", "job-running"},
                          {"details", json::object()}}));
  for (int i = 0; i < 200; ++i) {
    auto l = lines();
    if (std::find(l.begin(), l.end(), "==> toolkit") != l.end()) break;
    std::this_thread::sleep_for(50ms);
  }
  pid_t group = ::getpgid(std::stoi(test::read_file(pidfile)));
  ASSERT_GT(group, 0);
  EXPECT_NE(group, ::getpgid(app->pid()));  // the job leads a group of its own
  // The Mac stays awake for the job's whole life: a power assertion tied to the job's process.
  const auto caffeinated = test::standin_state(host) / "caffeinate.log";
  const std::string assertion = "-i -w " + std::to_string(group) + "\n";
  for (int i = 0; i < 200 && test::read_file(caffeinated) != assertion; ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(test::read_file(caffeinated), assertion);
  auto r = invoke("cancel_rebuild", json::object());
  EXPECT_EQ(r, (json{{"ok", true}, {"value", nullptr}}));
  auto code = app->events().wait_for("rebuild-exit", 10s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, -1);
  EXPECT_TRUE(test::wait_group_stopped(group)) << "the job's process group outlived the cancel";
  auto nothing = invoke("cancel_rebuild", json::object());
  EXPECT_EQ(nothing, (json{{"ok", true}, {"value", nullptr}}));
}

// Two launchers on one home, and a headless setup beside them: one build at a time, each refusal
// says so, and the lock goes with a launcher that is killed.
TEST_F(RebuildServe, OneBuildAtATimePerHomeAcrossLaunchers) {
  auto pidfile = home / "rebuild.pid";
  start_launcher({{"TOR_STANDIN_HANG_AT", "toolkit"}, {"TOR_STANDIN_PIDFILE", pidfile.string()}});
  const json busy = {{"ok", false},
                     {"error", setup::kBuildBusyText},
                     {"code", "job-running"},
                     {"details", json::object()}};
  {
    // Held by another process (here the test): no job of the window starts.
    int fd = ::open(settings::prepare_lock_path(host).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    for (const char* command : {"start_rebuild", "pull_sources"}) {
      json args = std::string(command) == "start_rebuild" ? json{{"req", {{"steps", {"toolkit"}}}}}
                                                          : json::object();
      EXPECT_EQ(invoke(command, args), busy) << command;
    }
    ::close(fd);
  }
  ASSERT_EQ(invoke("start_rebuild", {{"req", {{"steps", {"toolkit"}}}}})["ok"], true);
  while (true) {
    auto line = app->events().next("rebuild-line");
    ASSERT_TRUE(line) << "the rebuild did not reach its toolkit step";
    if (*line == "==> toolkit") break;
  }

  test::ServedSession second(host);
  ASSERT_TRUE(second.ready());
  EXPECT_EQ(second.call("start_rebuild", {{"req", {{"steps", {"toolkit"}}}}}), busy);
  EXPECT_EQ(second.call("pull_sources"), busy);

  auto disc = home / "disc";
  test::make_sample_disc(disc);
  auto prepare = test::run_launcher(
      home.path(), {"--prepare", "--game", disc.string()},
      {{"RECOMPLAUNCHER", "1"},
       {"PATH", *host.var("PATH")},
       {"TOR_STANDIN_STATE", test::standin_state(host).string()},
       {"TOR_NO_UPDATE_CHECK", "1"}},
      60);
  EXPECT_EQ(prepare.code, 44) << prepare.out;
  EXPECT_NE(prepare.out.find("Another setup of Torvane 2 is already running."), std::string::npos)
      << prepare.out;
  EXPECT_EQ(test::read_file(pidfile).empty(), false);

  // The first launcher dies with its lock held (its build, in a group of its own, is ended too):
  // the second one's rebuild starts.
  pid_t group = ::getpgid(std::stoi(test::read_file(pidfile)));
  ::kill(app->pid(), SIGKILL);
  if (group > 0) ::killpg(group, SIGKILL);
  EXPECT_TRUE(test::wait_group_stopped(app->pid()));
  ASSERT_EQ(second.call("start_rebuild", {{"req", {{"steps", {"toolkit"}}}}})["ok"], true);
  EXPECT_EQ(second.events().wait_for("rebuild-exit"), json(0));
}

}  // namespace
}  // namespace tor
