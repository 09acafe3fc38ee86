#include "app/cmd_session.hpp"

#include <gtest/gtest.h>

#include "app/dispatch.hpp"
#include "game/running.hpp"
#include "support/sample_disc.hpp"
#include "support/standin_host.hpp"
#include "support/standin_port.hpp"
#include "support/temp_dir.hpp"

namespace tor::app {
namespace {

namespace fs = std::filesystem;

// An install, a rebuild or a source update (one job slot) rewrites the game's executable: no
// start of any kind goes ahead meanwhile, and the refusal leaves nothing held.
TEST(PlayCommands, RefusedWhileTheGameIsRebuilt) {
  test::TempDir home;
  platform::Host host = test::standin_host(home.path());
  host.system_root = home / "sys";
  AppState state;
  Dispatcher d{Context{host, state, nullptr}};
  test::put_standin_build(home / "work/port");
  test::make_sample_disc(home / "disc");
  settings::Settings s;
  s.portDir = (home / "work/port").string();
  s.discPath = (home / "disc").string();
  s.playDir = (home / "play").string();
  s.extraEnv = "TORVANE_STANDIN_EXIT=0";
  ASSERT_TRUE(settings::write_settings(host, s));

  state.setup.build_job.set(::getpid());  // a job runs (its id is never signalled here)
  for (const char* command : {"play", "play_online"}) {
    SCOPED_TRACE(command);
    auto r = d.call(command,
                    command == std::string("play") ? json{{"diagnostic", false}} : json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), game::kStartDuringBuild);
    EXPECT_FALSE(state.game.job.get());
    EXPECT_EQ(state.game.gate.get(), game::GateHolder::none);
  }
  state.setup.build_job.set(std::nullopt);
  auto r = d.call("play", {{"diagnostic", false}});
  ASSERT_TRUE(r) << r.error();
  for (int i = 0; i < 2000 && state.game.job.get(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the game's end
  EXPECT_FALSE(state.game.job.get());
}

}  // namespace
}  // namespace tor::app
