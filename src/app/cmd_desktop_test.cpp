// The desktop's commands and the window's icon following the game icon setting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "app/cmd_desktop.hpp"
#include "app/dispatch.hpp"
#include "app/state.hpp"
#include "desktop/app_icon.hpp"
#include "platform/posix.hpp"
#include "settings/locations.hpp"
#include "shell/shell.hpp"
#include "support/formats_support.hpp"
#include "support/recording_shell.hpp"
#include "support/sample_disc.hpp"
#include "support/standin_host.hpp"
#include "support/temp_dir.hpp"

namespace tor::desktop {
namespace {

using test::TempDir;

// A home with a sample disc inside it. icon0 is the disc's picture and target the copy expected in
// the data root.
struct IconFixture {
  TempDir home;
  platform::Host host = test::standin_host(home.path());
  fs::path disc = home / "disc";
  fs::path icon0 = disc / "PS3_GAME/ICON0.PNG";
  fs::path target = settings::data_root(host) / "app-icon.png";
  IconFixture() { test::make_sample_disc(disc); }
  // Each call writes a whole new settings file with the same disc path, so only gameIcon changes.
  // A failed assertion leaves this helper but not the calling test.
  void settings(bool game_icon) {
    settings::Settings s;
    s.discPath = disc.string();
    s.gameIcon = game_icon;
    ASSERT_TRUE(settings::write_settings(host, s));
  }
};

// Records what the window is asked to wear.
ShowIcon show_on(test::RecordingShell& shell) {
  // Holds the shell by reference, so the shell must outlive the returned function. The view handed
  // on is valid only during the call.
  return [&shell](std::optional<std::string> png) {
    shell.set_app_icon(png ? std::optional<std::string_view>(*png) : std::nullopt);
  };
}

// Switches the setting off, on, on again and off with one IconState; the recorded calls go 0, 1,
// 1, 2, so a needless update would show as an extra call.
TEST(AppIcon, DockFollowsTheGameIconSetting) {
  IconFixture f;
  IconState state;
  test::RecordingShell shell;
  f.settings(false);
  sync_app_icon_now(f.host, state, show_on(shell));
  EXPECT_TRUE(shell.icon_calls().empty());  // off from the start: the launcher's own icon stays
  EXPECT_EQ(state.key.get(), "");
  EXPECT_FALSE(fs::exists(f.target));

  f.settings(true);
  sync_app_icon_now(f.host, state, show_on(shell));
  // An ASSERT, since the next lines index the first call and would read past the end of an empty
  // list.
  ASSERT_EQ(shell.icon_calls().size(), 1u);
  ASSERT_TRUE(shell.icon_calls()[0]);
  EXPECT_EQ(*shell.icon_calls()[0], test::read_file(f.target));
  // The state remembers the key of the picture shown, which lets the next sync see that nothing
  // changed.
  EXPECT_EQ(state.key.get(), key(f.target));
  sync_app_icon_now(f.host, state, show_on(shell));  // nothing changed: the window is left alone
  EXPECT_EQ(shell.icon_calls().size(), 1u);

  f.settings(false);
  sync_app_icon_now(f.host, state, show_on(shell));
  ASSERT_EQ(shell.icon_calls().size(), 2u);
  // An empty picture tells the window to drop the game icon.
  EXPECT_EQ(shell.icon_calls()[1], std::nullopt);

  // On with no disc and no earlier picture: nothing to change.
  IconFixture g;
  // The settings written next still name this folder, so they point at a disc that is gone.
  fs::remove_all(g.disc);
  g.settings(true);
  IconState fresh;
  test::RecordingShell quiet;
  sync_app_icon_now(g.host, fresh, show_on(quiet));
  EXPECT_TRUE(quiet.icon_calls().empty());
}

// A test program does not run from a bundle, so both commands must stop at their first check.
TEST(AppIcon, CommandsInADevelopmentBuild) {
  TempDir home;
  auto host = test::standin_host(home.path());
  app::AppState state;
  app::Context ctx{host, state, nullptr};
  for (bool set : {true, false}) {
    // Args keeps a reference to the object, so it has to be a named variable that outlives the
    // call.
    json a = {{"set", set}};
    auto r = app::cmd::finder_icon(ctx, app::Args("finder_icon", a));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the launcher is not running from an .app (development build)");
  }
  json none = json::object();
  auto r = app::cmd::create_play_shortcut(ctx, app::Args("create_play_shortcut", none));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the launcher is not running from an .app (development build)");
  // The refusal comes before any writing: not even the Desktop folder was created.
  EXPECT_FALSE(fs::exists(home / "Desktop"));
}

}  // namespace
}  // namespace tor::desktop
