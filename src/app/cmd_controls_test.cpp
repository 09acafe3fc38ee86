// The mods and input map window commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "app/dispatch.hpp"
#include "app/state.hpp"
#include "controls/input_map.hpp"
#include "controls/mods.hpp"
#include "settings/locations.hpp"
#include "support/temp_dir.hpp"

namespace tor::controls {
namespace {

namespace fs = std::filesystem;

TEST(Mods, Command) {
  test::TempDir dir;
  platform::Host host;
  // Set before data_root is asked, so the mods folder lands in the temporary directory and not in
  // the real home.
  host.env["HOME"] = dir.path().string();
  fs::path data = settings::data_root(host);
  test::write_file(data / "mods" / "HD" / "info.txt", "High detail\n");
  // An empty file in a subfolder still counts as a texture: the pack is expected to have 1, while
  // info.txt only supplies the description.
  test::write_file(data / "mods" / "HD" / "sub" / "0123456789abcdef.png", "");
  app::AppState state;
  app::Dispatcher d(app::Context{host, state, nullptr});
  auto r = d.call("list_mods", json::object());
  ASSERT_TRUE(r);
  // The dumped texts are compared, so the type and written form of each member count as well as
  // its value.
  EXPECT_EQ(
      r->dump(),
      json({{"dir", (data / "mods").string()},
            {"dumpDir", (data / "texture-dump").string()},
            {"packs", json::array({json(
                          {{"name", "HD"}, {"textures", 1}, {"description", "High detail"}})})}})
          .dump());
}

}  // namespace
}  // namespace tor::controls

namespace tor::controls {
namespace {

namespace fs = std::filesystem;

// Points HOME at a temporary directory, so file() and the commands resolve the same input.toml.
struct MapHome {
  test::TempDir dir;
  platform::Host host;
  MapHome() { host.env["HOME"] = dir.path().string(); }
  fs::path file() const { return settings::data_root(host) / "input.toml"; }
};

// Follows one map through its life: absent, saved, read back, refused in four malformed shapes,
// then absent again after a reset.
TEST(InputMap, Commands) {
  MapHome h;
  app::AppState state;
  app::Dispatcher d(app::Context{h.host, state, nullptr});

  auto empty = d.call("get_input_map", json::object());
  ASSERT_TRUE(empty);
  // A missing file is no error: the answer has three empty maps and the path where a save would
  // put the file.
  EXPECT_EQ(*empty, json::parse(R"({"path": ")" + h.file().string() + R"(", "exists": false,
      "bindings": {"keyboard": {}, "mouseButtons": {}, "controller": {}}})"));

  // The empty list for circle must survive the round trip, since an input bound to nothing differs
  // from one left out.
  json bindings = json::parse(R"({"keyboard": {"cross": ["Space"], "circle": []},
                                  "mouseButtons": {"r1": ["Left"]}, "controller": {}})");
  auto saved = d.call("save_input_map", {{"bindings", bindings}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, h.file().string());
  auto read = d.call("get_input_map", json::object());
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["exists"], true);
  EXPECT_EQ((*read)["bindings"], json::parse(R"({"keyboard": {"circle": [], "cross": ["Space"]},
      "mouseButtons": {"r1": ["Left"]}, "controller": {}})"));

  struct Bad {
    json bindings;
    const char* detail;
  } bad[] = {
      {json::array(), "an object with keyboard, mouseButtons and controller"},
      {json::parse(R"({"keyboard": {}, "mouseButtons": {}})"), "`controller` is missing"},
      {json::parse(R"({"keyboard": {"cross": "Space"}, "mouseButtons": {}, "controller": {}})"),
       "`keyboard.cross` must be a list of input names"},
      {json::parse(R"({"keyboard": {"cross": [1]}, "mouseButtons": {}, "controller": {}})"),
       "`keyboard.cross` must be a list of input names"},
  };
  // The whole message is compared: the fixed part names the command and argument, and the
  // parenthesis holds the detail from bindings_from_json.
  for (const auto& c : bad) {
    auto r = d.call("save_input_map", {{"bindings", c.bindings}});
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error(),
        std::string("invalid arguments for command save_input_map: argument `bindings` must be "
                    "the keyboard, mouseButtons and controller maps (") +
            c.detail + ")");
  }

  ASSERT_TRUE(d.call("reset_input_map", json::object()));
  // The reset itself answers only null, so a new read shows that the file is gone.
  EXPECT_EQ((*d.call("get_input_map", json::object()))["exists"], false);
}

}  // namespace
}  // namespace tor::controls
