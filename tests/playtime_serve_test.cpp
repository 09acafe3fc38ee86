// A launcher killed outright while its game runs: the next launcher finds the session it left
// and records it as lost, with the length last written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "common/json.hpp"
#include "game/playtime.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"
#include "support/game_home.hpp"
#include "support/served_session.hpp"
#include "support/standin_host.hpp"
#include "support/temp_dir.hpp"

namespace tor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(BrowserShellPlaytime, AKilledLauncherLeavesALostSessionAndTheNextOneSaysSo) {
  test::TempDir home;
  auto host = test::standin_host(home.path());
  test::choose_standin_game(
      host, home.path(),
      "TORVANE_STANDIN_NO_SAVE=1\nTORVANE_STANDIN_FRAME_MS=20\nTORVANE_STANDIN_RECORD=" +
          (home / "rec").string());

  {
    test::ServedSession app(host);
    ASSERT_TRUE(app.ready());
    EXPECT_EQ(
        app.value("play_history"),
        json({{"totalSeconds", 0}, {"sessions", 0}, {"lastPlayed", 0}, {"recent", json::array()}}));
    ASSERT_TRUE(app.value("play", {{"diagnostic", false}}).is_object());
    auto running = game::playtime::history(host);
    EXPECT_EQ(running.sessions, 0u);  // a running session counts once it has ended
    ASSERT_TRUE(fs::exists(game::playtime::file_path(host)));
    EXPECT_EQ(json::parse(test::read_file(game::playtime::file_path(host)))["sessions"][0]["owner"],
              app.pid());
    ASSERT_EQ(::kill(app.pid(), SIGKILL), 0);
    app.stop();
  }
  test::ServedSession next(host);
  ASSERT_TRUE(next.ready());
  json h = next.value("play_history");
  ASSERT_EQ(h["recent"].size(), 1u) << h.dump();
  json r = h["recent"][0];
  EXPECT_EQ(r["end"], "lost");
  EXPECT_EQ(r["kind"], "campaign");
  EXPECT_EQ(r["debug"], false);
  EXPECT_EQ(r["code"], nullptr);
  EXPECT_EQ(r["log"], (settings::data_root(host) / "last.log").string());
  EXPECT_EQ(h["sessions"], 1);
  EXPECT_EQ(h["lastPlayed"], r["start"].get<uint64_t>() + r["seconds"].get<uint64_t>());
  // The game the killed launcher left behind is still running: end its group.
  for (int i = 0; i < 500 && !fs::exists(home / "rec/host.json"); ++i)
    std::this_thread::sleep_for(10ms);
  auto pid = json::parse(test::read_file(home / "rec/host.json"))["pgid"].get<pid_t>();
  ASSERT_GT(pid, 1);
  platform::kill_tree(pid, true);
}

}  // namespace
}  // namespace tor
