// The game log's window commands: the default limit and the named paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "app/dispatch.hpp"
#include "app/page_json.hpp"
#include "app/state.hpp"
#include "common/text.hpp"
#include "game/logs.hpp"
#include "platform/files.hpp"
#include "settings/locations.hpp"
#include "support/temp_dir.hpp"

namespace tor::game {
namespace {

namespace fs = std::filesystem;

struct LogHome {
  test::TempDir dir;
  platform::Host host;
  app::AppState app;  // what the commands use; the game's part of it is `state`
  GameState& state = app.game;
  LogHome() { host.env["HOME"] = dir.path().string(); }
  // Writes the settings from their defaults each time, so a later call also clears what an earlier
  // one set.
  void settings(const std::string& playDir, const std::string& extraEnv = "") {
    settings::Settings s;
    s.playDir = playDir;
    s.extraEnv = extraEnv;
    ASSERT_TRUE(settings::write_settings(host, s));
  }
  fs::path data() const { return settings::data_root(host); }
};

TEST(GameLog, DefaultLimitOnALargeLog) {
  LogHome h;
  h.settings((h.dir / "play").string());
  // 600 KiB of numbered lines: the tail starts after the first line feed of the last 512 KiB.
  std::string content;
  // Numbered lines are all different, so a tail that starts at the wrong line cannot match the
  // expected text.
  for (int i = 0; content.size() < 600 * 1024; ++i)
    content += "[   1.00] line " + std::to_string(i) + "\n";
  // The loop may overshoot by part of a line; the cut makes the size exactly 614400 bytes, and the
  // last line may lose its end.
  content.resize(600 * 1024);
  test::write_file(h.dir / "play" / "last.log", content);

  app::Dispatcher d(app::Context{h.host, h.app, nullptr});
  // An explicit null has to select the default limit, just as leaving the argument out does below.
  auto r = d.call("read_game_log", {{"maxBytes", nullptr}});
  ASSERT_TRUE(r) << r.error();
  // 524288 is 512 * 1024, so the tail begins at byte 614400 - 524288 = 90112, wherever in a line
  // that falls.
  std::string tail = content.substr(content.size() - 524288);
  // Drops everything up to and including the first line feed, so the text opens with a whole line.
  std::string expected = tail.substr(tail.find('\n') + 1);
  // The size is that of the whole file, not of the part returned.
  EXPECT_EQ((*r)["size"], 600 * 1024);
  EXPECT_EQ((*r)["truncated"], true);
  EXPECT_EQ((*r)["text"], expected);
  EXPECT_EQ((*r)["path"], (h.dir / "play" / "last.log").string());

  // The argument may be left out; a negative size is a bad call.
  auto without = d.call("read_game_log", json::object());
  ASSERT_TRUE(without);
  EXPECT_EQ((*without)["text"], expected);
  auto negative = d.call("read_game_log", {{"maxBytes", -1}});
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error(),
            "invalid arguments for command read_game_log: argument `maxBytes` must be an unsigned "
            "integer or null");
}

// Checks how the play folder and the extra environment each move the paths, while data and install
// stay in the data root.
TEST(GameLog, NamedPathsFollowTheSettings) {
  LogHome h;
  app::Dispatcher d(app::Context{h.host, h.app, nullptr});
  // play and saves are the folders expected for the given settings; name only labels a failure.
  struct Case {
    const char* name;
    std::string playDir, extraEnv;
    fs::path play, saves;
  } cases[] = {
      {"defaults", "", "", h.data(), h.data() / "dev_hdd0/home/00000001/savedata"},
      {"own play folder", (h.dir / "p").string(), "", h.dir / "p",
       h.dir / "p/dev_hdd0/home/00000001/savedata"},
      {"the user's own drive", (h.dir / "p").string(),
       "export PS3_HDD0_ROOT=\"" + (h.dir / "hdd").string() + "\"\n", h.dir / "p",
       h.dir / "hdd/home/00000001/savedata"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same dispatcher serves all cases, so each answer must come from the settings just
    // written and not from an earlier call.
    h.settings(c.playDir, c.extraEnv);
    auto r = d.call("log_paths", json::object());
    ASSERT_TRUE(r);
    json expected = {{"data", h.data().string()},
                     {"game", (c.play / "last.log").string()},
                     {"install", (h.data() / "install.log").string()},
                     {"play", c.play.string()},
                     {"saves", c.saves.string()},
                     {"sessions", (c.play / "logs").string()}};
    EXPECT_EQ(r->dump(), expected.dump());  // members in byte order of their keys
  }
}

}  // namespace
}  // namespace tor::game
