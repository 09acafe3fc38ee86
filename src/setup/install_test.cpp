#include "setup/install.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/text.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"
#include "support/event_recorder.hpp"
#include "support/sample_disc.hpp"
#include "support/standin_host.hpp"
#include "support/standin_port.hpp"
#include "support/temp_dir.hpp"

namespace tor::setup {
namespace {

using namespace std::chrono_literals;

using Events = test::EventRecorder;

struct InstallFixture {
  test::TempDir home;
  platform::Host host = test::standin_host(home.path());
  std::shared_ptr<Events> events_ref = std::make_shared<Events>();
  Events& events = *events_ref;
  // After the sink: the job threads are joined before it goes.
  SetupState state;
  game::GameState game;
  InstallFixture() {
    test::install_standin_clt(host);
  }
  void settings(const std::function<void(settings::Settings&)>& f) {
    auto s = settings::load_settings_file(host);
    f(s);
    ASSERT_TRUE(settings::write_settings(host, s));
  }
};

TEST(Install, RefusalsComeBeforeAnythingStarts) {
  InstallFixture f;
  std::filesystem::remove_all(test::standin_state(f.host) / "CommandLineTools");
  EXPECT_EQ(std::get<InstallRefusal>(install_job(f.host)).code, "clt");
  test::install_standin_clt(f.host);
  EXPECT_EQ(std::get<InstallRefusal>(install_job(f.host)).code, "no-disc");

  // An existing port that can neither decrypt by itself nor find RPCS3.
  auto port = f.home / "work/port";
  test::write_file(port / "tools/rebuild.sh", "#!/bin/sh\n");
  test::make_sample_disc(f.home / "disc");
  f.settings([&](settings::Settings& s) {
    s.portDir = port.string();
    s.discPath = (f.home / "disc").string();
  });
  EXPECT_EQ(std::get<InstallRefusal>(install_job(f.host)).code, "rpcs3");

  f.game.job.set(77);
  EXPECT_EQ(start_install(f.host, f.state, f.game, f.events_ref).error(), "the game is running: close it first");
  f.game.job.set(std::nullopt);
  f.state.build_job.set(78);
  EXPECT_EQ(start_install(f.host, f.state, f.game, f.events_ref).error(),
            "an install or a rebuild is already running");
}

TEST(Install, PlansWithoutDiscWhenTheDecryptedExecutableIsThere) {
  InstallFixture f;
  auto port = f.home / "work/port";
  test::write_file(port / "tools/rebuild.sh", "#!/bin/sh\n");
  test::write_file(port / "game/BTUS40417/EBOOT.elf", "elf");
  f.settings([&](settings::Settings& s) {
    s.portDir = port.string();
    s.jobs = 3;
  });
  auto job = std::get<InstallJob>(install_job(f.host));
  EXPECT_EQ(job.sources, port);
  EXPECT_FALSE(job.command.env.get("PS3_VFS_ROOT"));
  EXPECT_EQ(job.command.env.get("JOBS"), "3");
  EXPECT_EQ(job.command.env.get("GIT_TERMINAL_PROMPT"), "0");
  EXPECT_EQ(job.command.env.get("TERM"), "dumb");
  EXPECT_EQ(job.command.args.at(0), "-n");
  EXPECT_EQ(job.command.args.at(1), "10");
  const std::string& script = job.command.args.back();
  EXPECT_TRUE(script.starts_with("set -e\ncd " + port.string() + "\nif [ -f tools/install.sh ]; then "
                                 "exec tools/install.sh; fi\n"))
      << script;
}

TEST(Install, AttachesTheRememberedImage) {
  InstallFixture f;
  f.host.env["TOR_VOLUMES"] = f.host.volumes_root.string();
  test::make_sample_disc(f.home / "src");
  test::write_file(f.home / "game.iso", test::make_iso(f.home / "src"));
  f.settings([&](settings::Settings& s) { s.discImage = (f.home / "game.iso").string(); });
  auto job = std::get<InstallJob>(install_job(f.host));
  EXPECT_EQ(job.command.env.get("PS3_VFS_ROOT"), (f.host.volumes_root / "game").string());
  EXPECT_EQ(job.sources, settings::src_dir(f.host));
}

TEST(Install, ClonesTheSourcesBuildsAndLogs) {
  InstallFixture f;
  auto upstream = test::lay_out_standin_port(f.home / "upstream", {.venv = true});
  ASSERT_TRUE(upstream) << upstream.error();
  f.host.env["TOR_SOURCES_URL"] = upstream->string();
  f.host.env["TOR_STANDIN_GAME_DIR"] = TOR_STANDIN_GAME_DIR;
  f.host.env["TOR_STANDIN_COUNTERS"] = "1";
  // A port folder that is not a checkout is forgotten and the sources are cloned.
  std::filesystem::create_directories(f.home / "not-a-port");
  test::make_sample_disc(f.home / "disc");
  f.settings([&](settings::Settings& s) {
    s.portDir = (f.home / "not-a-port").string();
    s.discPath = (f.home / "disc").string();
  });
  test::write_file(settings::install_log_path(f.host), "an old log\n");

  auto sources = start_install(f.host, f.state, f.game, f.events_ref);
  ASSERT_TRUE(sources) << sources.error();
  EXPECT_EQ(*sources, settings::src_dir(f.host));
  EXPECT_EQ(settings::load_settings_file(f.host).portDir, "");
  EXPECT_TRUE(f.state.build_job.get());

  auto code = f.events.wait_for("rebuild-exit");
  ASSERT_TRUE(code);
  auto lines = f.events.lines("rebuild-line");
  EXPECT_EQ(*code, 0) << ::testing::PrintToString(lines);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "$ tools/rebuild.sh   # in " + sources->string());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "==> sources (the port, from GitHub)"), lines.end());
  EXPECT_FALSE(f.state.build_job.get());
  EXPECT_TRUE(settings::resolve_builds(*sources).ok);
  std::string log = test::read_file(settings::install_log_path(f.host));
  EXPECT_TRUE(log.starts_with("$ tools/rebuild.sh   # in ")) << log;
  EXPECT_EQ(log.find("an old log"), std::string::npos);
}

TEST(Install, DependencyBootstrapAndPull) {
  InstallFixture f;
  EXPECT_EQ(install_deps(f.host, f.state, f.events_ref).error(),
            "no port folder (Install the game on Home downloads it)");
  EXPECT_EQ(pull_sources(f.host, f.state, f.events_ref).error(), "no port folder");
  auto upstream = test::lay_out_standin_port(f.home / "upstream");
  ASSERT_TRUE(upstream);
  platform::Command clone;
  clone.program = "git";
  clone.args = {"clone", "--quiet", upstream->string(), (f.home / "work/port").string()};
  clone.env = platform::Env::inherit(f.host);
  ASSERT_TRUE(platform::run_capture(clone)->status.success());
  f.settings([&](settings::Settings& s) { s.portDir = (f.home / "work/port").string(); });

  ASSERT_TRUE(pull_sources(f.host, f.state, f.events_ref));
  EXPECT_EQ(f.events.wait_for("rebuild-exit"), json(0));
  EXPECT_EQ(f.events.lines("rebuild-line").front(),
            "$ git -C " + (f.home / "work/port").string() + " pull --ff-only");

  f.state.setup_job.set(99);
  EXPECT_EQ(install_deps(f.host, f.state, f.events_ref).error(), "an install is already running");
  f.state.setup_job.set(std::nullopt);
  ASSERT_TRUE(install_deps(f.host, f.state, f.events_ref));
  EXPECT_TRUE(f.events.wait_for("setup-exit"));
  EXPECT_EQ(f.events.lines("setup-line").front(),
            "$ tools/bootstrap_deps.sh   # into " + settings::deps_dir(f.host).string());
  EXPECT_FALSE(f.state.setup_job.get());
}

TEST(Install, SourcesAddress) {
  platform::Host h;
  EXPECT_EQ(sources_url(h), "https://github.com/torvane-recomp/torvane2-recomp.git");
  h.env["TOR_SOURCES_URL"] = "   ";
  EXPECT_EQ(sources_url(h), "https://github.com/torvane-recomp/torvane2-recomp.git");
  h.env["TOR_SOURCES_URL"] = "/srv/port.git";
  EXPECT_EQ(sources_url(h), "/srv/port.git");
}

}  // namespace
}  // namespace tor::setup
