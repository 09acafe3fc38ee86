#include "headless/prepare.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "settings/locations.hpp"
#include "support/sample_disc.hpp"
#include "support/standin_host.hpp"
#include "support/temp_dir.hpp"

namespace tor::headless {

using namespace setup;
namespace {

using namespace std::chrono_literals;

// Kinds 1 to 12 map to the codes 40 to 51 and back, while done is 0. A number outside the mapping,
// here -1, is read as launcher.
TEST(Prepare, ExitKindsAndCodes) {
  EXPECT_EQ(Exit::code(Exit::done), 0);
  for (int k = 1; k <= 12; ++k) {
    auto kind = static_cast<Exit::Kind>(k);
    EXPECT_EQ(Exit::code(kind), 39 + k);
    EXPECT_EQ(Exit::of_code(39 + k), kind);
    // Only the prepare mode's own kinds have a closing sentence.
    EXPECT_EQ(Exit::text(kind).empty(), k > 7) << k;
  }
  EXPECT_EQ(Exit::of_code(-1), Exit::launcher);
}

TEST(Prepare, RunJobReportsWhatFailedAndCarriesTheProgressOn) {
  test::TempDir t;
  std::vector<std::string> printed;
  Printer out = [&](std::string_view l) { printed.emplace_back(l); };
  // Both streams are pipes, because run_job learns of stages and errors from the lines it reads.
  auto job = [&](const std::string& script) {
    InstallJob j;
    j.command.program = "/bin/sh";
    j.command.args = {"-c", script};
    j.command.out = platform::Redirect::Pipe();
    j.command.err = platform::Redirect::Pipe();
    j.sources = t.path();
    j.log = t / "job.log";
    j.label = "job.sh";
    return j;
  };
  Reporter r;
  r.say("before", 0.04, out);

  EXPECT_FALSE(
      run_job(job("echo '==> toolkit'; echo '==> lift'; echo '==> done'"), install_plan(), r, out));
  // The reporter comes back where the job's last progress line left it.
  EXPECT_GT(r.fraction(), 0.3);
  EXPECT_EQ(printed.back(), "progress 0.371 Starting the build");

  struct Case {
    std::string script;
    std::string message;
    std::optional<std::string> failed;
  };
  // The first case has two errors, and the last one wins, trimmed of spaces. The second has none,
  // so stage and code make the message. In the third the shell kills itself before any marker,
  // which gives code -1 and no stage.
  const Case cases[] = {
      {"echo '==> spu'; echo 'ERROR: first'; echo 'ERROR:  last one '; exit 3", "last one", "spu"},
      {"echo '==> analyse'; exit 7", "Analysing the game's code failed (code 7).", "analyse"},
      {"kill -9 $$", "Starting the build failed (code -1).", std::nullopt},
  };
  for (const auto& c : cases) {
    Reporter fresh;
    auto o = run_job(job(c.script), install_plan(), fresh, out);
    ASSERT_TRUE(o) << c.script;
    EXPECT_EQ(o->message, c.message);
    EXPECT_EQ(o->job.failed, c.failed);
    EXPECT_EQ(o->job.recent.front(), "$ job.sh   # in " + t.path().string());
  }

  auto bad = job("true");
  // Here the start itself fails, so there is no exit code and the message comes from run_job's
  // early return.
  bad.command.program = (t / "no-such-shell").string();
  auto o = run_job(std::move(bad), install_plan(), r, out);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->message, "Couldn't start it: zsh: No such file or directory");
}

TEST(Prepare, TheGameRunsWhenItsExecutableIsOnSomeCommandLine) {
  test::TempDir home;
  auto host = test::standin_host(home.path());
  EXPECT_FALSE(game_running(host));
  // Covers both forms the pattern allows, with and without _v160.
  for (const char* build : {"build/BTUS40417_v160", "build/BTUS40417"}) {
    fs::path exe = home / build / "TorvaneRecomp";
    fs::create_directories(exe.parent_path());
    fs::copy_file(fs::path(TOR_STANDIN_GAME_DIR) / "TorvaneRecomp", exe);
    test::write_file(home / "EBOOT.elf", "ELF");
    platform::Command c;
    c.program = exe.string();
    // The argument puts a space after the executable's name, one of the two endings the pattern
    // accepts.
    c.args = {(home / "EBOOT.elf").string()};
    c.cwd = home.path();
    c.env = platform::Env::inherit(host);
    c.env.set("TORVANE_STANDIN_NO_SAVE", "1");
    c.out = platform::Redirect::Null();
    c.err = platform::Redirect::Null();
    auto child = platform::spawn(c);
    ASSERT_TRUE(child) << child.error();
    bool seen = false;
    // Allows up to 50 pauses of 20 ms, about a second, for the new process to show up in the
    // search.
    for (int i = 0; i < 50 && !seen; ++i) {
      seen = game_running(host);
      if (!seen) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(seen) << build;
    // Killed and then waited for, so the process is fully gone before the search is expected to
    // find nothing.
    platform::kill_tree(child->pid(), true);
    (void)child->wait();
    EXPECT_FALSE(game_running(host)) << build;
    fs::remove_all(home / "build");
  }
}

TEST(Prepare, UseGame) {
  test::TempDir home;
  auto host = test::standin_host(home.path());
  host.env["TOR_VOLUMES"] = host.volumes_root.string();
  EXPECT_FALSE(use_game(host, std::nullopt));
  auto missing = use_game(host, (home / "nothing").string());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind, Exit::copy);

  // An image that will not mount: the copy is right, hdiutil refuses.
  test::make_sample_disc(home / "files");
  // The image holds a valid copy, so the check passes and only the mount can fail.
  test::write_file(home / "game.iso", test::make_iso(home / "files"));
  host.env["TOR_STANDIN_HDIUTIL_FAIL"] = "attach";
  auto refused = use_game(host, (home / "game.iso").string());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, Exit::copy);
  // rfind with position 0 tests for a prefix; what hdiutil says after it is left open.
  EXPECT_EQ(refused->message.rfind("the disc image wouldn't mount: hdiutil attach: ", 0), 0u)
      << refused->message;
  host.env.erase("TOR_STANDIN_HDIUTIL_FAIL");
  EXPECT_FALSE(use_game(host, (home / "game.iso").string()));
  auto s = settings::load_settings_file(host);
  EXPECT_EQ(s.discImage, (home / "game.iso").string());
  // For an image both paths are remembered: the .iso itself and the folder it was mounted on,
  // named after it.
  EXPECT_EQ(s.discPath, (host.volumes_root / "game").string());
}

}  // namespace
}  // namespace tor::headless
