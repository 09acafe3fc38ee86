#include "controls/mods.hpp"

#include <gtest/gtest.h>

#include "settings/locations.hpp"
#include "support/temp_dir.hpp"

namespace tor::controls {
namespace {

namespace fs = std::filesystem;

TEST(Mods, TextureNames) {
  struct Case {
    std::string name;
    bool texture;
  } cases[] = {
      {"0123456789abcdef.png", true},
      {"0123456789ABCDEF_stone wall.PNG", true},
      {"0123456789abcdef.pNg", true},
      {"0123456789abcdef0.png", false},   // 17 hex digits
      {"0123456789abcdeg_x.png", false},  // a letter that is not hex
      {"0123456789abcdef.jpg", false},
      {"0123456789abcde.png", false},  // 15 digits, 19 characters
      {"0123456789abcdefpng", false},  // no dot
      {"0123456789abcdef_x.png.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_texture_name(c.name), c.texture) << c.name;
}

TEST(Mods, ListsUsablePacksSortedIgnoringCase) {
  test::TempDir dir;
  fs::path mods = dir / "data" / "mods";  // made by the listing
  const std::string tex = "0123456789abcdef_x.png";
  test::write_file(mods / "beta" / tex, "");
  test::write_file(mods / "beta" / ".0123456789abcdef.png", "");  // hidden: not counted
  test::write_file(mods / "beta" / "notes.txt", "");
  test::write_file(mods / "Alpha" / "info.txt",
                   "\n  \t\n  Sharper rocks and skies  \nsecond line\n");
  test::write_file(mods / "gamma" / "info.txt",
                   std::string(150, 'x') + std::string(60, '\xC3') + "\n");
  // Six folder levels below the pack are searched, the seventh is not.
  fs::path deep = mods / "gamma";
  for (int level = 1; level <= 7; ++level) {
    deep /= "d" + std::to_string(level);
    test::write_file(deep / (std::string(16, 'a') + ".png"), "");
  }
  test::write_file(mods / ".hidden" / tex, "");
  test::write_file(mods / "a,b" / tex, "");
  test::write_file(mods / " " / tex, "");
  test::write_file(mods / "loose.png", "");  // files are not packs

  auto packs = list_packs(mods);
  ASSERT_EQ(packs.size(), 3u);
  EXPECT_EQ(packs[0].name, "Alpha");
  EXPECT_EQ(packs[0].textures, 0u);
  EXPECT_EQ(packs[0].description, "Sharper rocks and skies");
  EXPECT_EQ(packs[1].name, "beta");
  EXPECT_EQ(packs[1].textures, 1u);
  EXPECT_EQ(packs[1].description, "");
  EXPECT_EQ(packs[2].name, "gamma");
  EXPECT_EQ(packs[2].textures, 6u);
  // Invalid bytes become U+FFFD, and the cut counts characters, not bytes.
  std::string replacement;
  for (int i = 0; i < 50; ++i) replacement += "\xEF\xBF\xBD";
  EXPECT_EQ(packs[2].description, std::string(150, 'x') + replacement);
}

TEST(Mods, MissingFolderIsCreatedAndEmpty) {
  test::TempDir dir;
  EXPECT_TRUE(list_packs(dir / "a" / "mods").empty());
  EXPECT_TRUE(fs::is_directory(dir / "a" / "mods"));
  // A file in the folder's place cannot be listed: no packs, no error.
  test::write_file(dir / "file", "");
  EXPECT_TRUE(list_packs(dir / "file").empty());
}

TEST(Mods, GameListKeepsOrderAndDropsUnusableNames) {
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string> list;
  } cases[] = {
      {{}, std::nullopt},
      {{"", "  ", ".hidden", "a,b", "x/y", "..", "a\\b"}, std::nullopt},
      {{" HD ", "Rocks", "HD", "rocks"}, "HD,Rocks,rocks"},
      {{"b", "a", "b"}, "b,a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(env_list(c.names), c.list) << ::testing::PrintToString(c.names);
}

}  // namespace
}  // namespace tor::controls
