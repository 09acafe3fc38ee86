// The Steam window commands against a stand-in Steam.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "app/cmd_steam.hpp"
#include "app/dispatch.hpp"
#include "app/state.hpp"
#include "config/build.hpp"
#include "desktop/shortcut.hpp"
#include "platform/posix.hpp"
#include "settings/locations.hpp"
#include "steam/shortcuts.hpp"
#include "support/formats_support.hpp"
#include "support/standin_host.hpp"
#include "support/steam_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tor::steam {
namespace {

using fixtures::SteamFixture;
using fixtures::FakeSteam;

using test::TempDir;

TEST(SteamCommands, StatusRefusalsAndQuit) {
  SteamFixture f;
  app::AppState state;
  app::Context ctx{f.host, state, nullptr};
  json none = json::object();
  app::Args args("steam_status", none);

  // One account gets the shortcut and the second account folder, 77, has none, so the status below
  // counts 2 users and 1 added.
  ASSERT_TRUE(add(f.user, f.target, std::nullopt));
  fs::create_directories(steam_folder(f.host) / "userdata/77/config");
  auto st = app::cmd::steam_status(ctx, args);
  ASSERT_TRUE(st);
  // Comparing the dumped text checks the order of the members as well as their values.
  EXPECT_EQ(st->dump(),
            R"({"available":false,"installed":true,"running":false,"users":2,"added":1})");

  // The development build cannot be added; a running Steam refuses removal.
  auto added = app::cmd::steam_add(ctx, args);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "Add to Steam needs the packaged app on macOS");
  {
    FakeSteam steam(f.host, f.home / "fake-steam");
    for (int i = 0; i < 50 && !running(f.host); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE((*app::cmd::steam_status(ctx, args))["running"].get<bool>());
    auto refused = app::cmd::steam_remove(ctx, args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "steam-running");
    // The quit is asked for first and the child waited for afterwards, so the last check looks for
    // a process that has ended.
    ASSERT_TRUE(app::cmd::steam_quit(ctx, args));
    (void)steam.child.wait();
    EXPECT_FALSE(running(f.host));
  }

  // Removal drops our entry and our play bundle, and leaves a foreign bundle of that name.
  const auto folder = settings::data_root(f.host) / "steam";
  // The bundle is written directly, since steam_add is refused in this build and leaves nothing to
  // remove.
  ASSERT_TRUE(
      desktop::write_kind(folder, config::app_identifier, std::nullopt, desktop::Kind::steam));
  auto removed = app::cmd::steam_remove(ctx, args);
  ASSERT_TRUE(removed) << removed.error();
  // True tells that something of ours was removed; the second call below answers false, which is a
  // success with nothing to do.
  EXPECT_EQ(*removed, json(true));
  EXPECT_FALSE(fs::exists(folder / desktop::kShortcutName));
  // Same folder name, but the plist does not carry our identifier.
  test::write_file(folder / desktop::kShortcutName / "Contents/Info.plist",
                   "<string>other</string>");
  removed = app::cmd::steam_remove(ctx, args);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, json(false));
  EXPECT_TRUE(fs::exists(folder / desktop::kShortcutName));

  // Without any account: not installed.
  TempDir empty;
  // A host on an empty home has no Steam folder, and the status still succeeds instead of failing.
  auto bare = test::standin_host(empty.path());
  app::Context ctx2{bare, state, nullptr};
  EXPECT_EQ((*app::cmd::steam_status(ctx2, args))["installed"], false);
}

}  // namespace
}  // namespace tor::steam
