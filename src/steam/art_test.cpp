#include "steam/art.hpp"

#include <gtest/gtest.h>

#include "support/formats_support.hpp"
#include "support/sample_disc.hpp"
#include "support/standin_host.hpp"
#include "support/temp_dir.hpp"

namespace tor::steam_art {
namespace {

using formats::Picture;

std::array<int, 3> rgb_at(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x,
                          uint32_t y) {
  const uint8_t* p = rgba.data() + (size_t{y} * width + x) * 4;
  return {p[0], p[1], p[2]};
}

TEST(SteamArt, BoxPassAveragesFiveWithClampedEdges) {
  Canvas row{6, 1, {}};
  for (float v : {0.f, 10.f, 20.f, 30.f, 40.f, 50.f}) row.rgb.insert(row.rgb.end(), {v, v, v});
  Canvas out;
  box_pass(row, out, true);
  const float expected[6] = {(3 * 0 + 10 + 20) / 5.f,       (2 * 0 + 10 + 20 + 30) / 5.f, 20, 30,
                             (20 + 30 + 40 + 2 * 50) / 5.f, (30 + 40 + 3 * 50) / 5.f};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(out.rgb[3 * i + 1], expected[i]) << i;
  // The same values down a column give the same answer.
  Canvas column{1, 6, row.rgb};
  box_pass(column, out, false);
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(out.rgb[3 * i], expected[i]) << i;
}

TEST(SteamArt, FillCoversAndLaysOverTheDarkBase) {
  // Transparent pixels give the base colour, not black; opaque ones keep their colour.
  Canvas clear = fill(test::solid_picture(50, 30, 200, 200, 200, 0), 40, 40, 0.5f);
  auto p = clear.to_rgba();
  EXPECT_EQ(p.rgba[0], 10);
  EXPECT_EQ(p.rgba[1], 11);
  EXPECT_EQ(p.rgba[2], 13);
  EXPECT_EQ(p.rgba[3], 255);
  // Cover fit of a 2:1 picture into a square shows its middle: left half red, right half blue,
  // so the square's left quarter is red and its right quarter blue.
  Picture halves = test::solid_picture(200, 100, 255, 0, 0);
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 100; x < 200; ++x)
      halves.rgba[(size_t{y} * 200 + x) * 4] = 0, halves.rgba[(size_t{y} * 200 + x) * 4 + 2] = 255;
  auto sq = fill(halves, 20, 20, 0.5f).to_rgba();
  EXPECT_EQ(sq.rgba[(10 * 20 + 2) * 4], 255);
  EXPECT_EQ(sq.rgba[(10 * 20 + 17) * 4 + 2], 255);
}

TEST(SteamArt, CardsSitWhereTheLayoutPutsThem) {
  Picture icon = test::solid_picture(320, 176, 255, 255, 255);
  Picture back = test::solid_picture(64, 64, 40, 40, 40);
  // Portrait: the card is 504 wide and 277.2 high, centred at (300, 414).
  auto portrait = capsule(icon, back, 600, 900, 504, 414);
  ASSERT_EQ(portrait.size(), 600u * 900 * 4);
  EXPECT_EQ(rgb_at(portrait, 600, 300, 414), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(rgb_at(portrait, 600, 300, 414 - 130), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(rgb_at(portrait, 600, 300, 414 + 130), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(rgb_at(portrait, 600, 60, 414), (std::array<int, 3>{255, 255, 255}));
  EXPECT_NE(rgb_at(portrait, 600, 300, 414 - 150), (std::array<int, 3>{255, 255, 255}));
  EXPECT_NE(rgb_at(portrait, 600, 40, 414), (std::array<int, 3>{255, 255, 255}));
  // The accent bar 34 units below the card.
  auto bar = rgb_at(portrait, 600, 300, static_cast<uint32_t>(414 + 138.6 + 34 * 504 / 500.0));
  EXPECT_GT(bar[0], 200);
  EXPECT_LT(bar[1], 120);
  // Wide: min(320 * 266.6 / 176, 552) = 484.7 wide.
  auto wide = capsule(icon, back, 920, 430, std::min(320 * 266.6f / 176, 552.0f), 202.1f);
  EXPECT_EQ(rgb_at(wide, 920, 460 - 235, 202), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(rgb_at(wide, 920, 460 + 235, 202), (std::array<int, 3>{255, 255, 255}));
  EXPECT_NE(rgb_at(wide, 920, 460 - 250, 202), (std::array<int, 3>{255, 255, 255}));
  // A transparent icon shows the dark base on the card.
  auto clear = capsule(test::solid_picture(320, 176, 255, 255, 255, 0), back, 600, 900, 504, 414);
  EXPECT_EQ(rgb_at(clear, 600, 300, 414), (std::array<int, 3>{10, 11, 13}));
}

TEST(SteamArt, FourValidImagesFromTheDisc) {
  test::TempDir home;
  auto host = test::standin_host(home.path());
  settings::Settings s;
  EXPECT_EQ(steam_art(host, s), std::nullopt);  // no disc
  test::make_sample_disc(home / "disc");
  s.discPath = (home / "disc").string();
  auto art = steam_art(host, s);
  ASSERT_TRUE(art);
  struct Expect {
    const std::string* png;
    const char* name;
    uint32_t w, h;
  };
  for (const auto& e : std::vector<Expect>{{&art->portrait, "p.png", 600, 900},
                                           {&art->wide, "w.png", 920, 430},
                                           {&art->hero, "h.png", 1920, 620},
                                           {&art->icon, "i.png", 256, 256}}) {
    auto pic = formats::decode_png(*e.png);
    ASSERT_TRUE(pic) << e.name;
    EXPECT_EQ(pic->width, e.w) << e.name;
    EXPECT_EQ(pic->height, e.h) << e.name;
    if (!test::have_tool("pngcheck")) continue;
    test::write_file(home / e.name, *e.png);
    auto r = test::run_tool("pngcheck " + test::sh_quote((home / e.name).string()) + " 2>&1");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(
        r.output.find("(" + std::to_string(e.w) + "x" + std::to_string(e.h) + ", 32-bit RGB+alpha"),
        std::string::npos)
        << r.output;
  }

  // The hero is PIC1 when there is one; without it, the icon card on the blurred icon.
  auto with_pic1 = formats::decode_png(art->hero);
  std::filesystem::remove(home / "disc/PS3_GAME/PIC1.PNG");
  auto no_pic1 = steam_art(host, s);
  ASSERT_TRUE(no_pic1);
  EXPECT_NE(no_pic1->portrait, art->portrait);  // its background is the blurred icon now
  auto hero = formats::decode_png(no_pic1->hero);
  ASSERT_TRUE(hero);
  EXPECT_NE(hero->rgba, with_pic1->rgba);
  EXPECT_EQ(no_pic1->icon, art->icon);  // the icon never used PIC1

  // A damaged ICON0 gives no artwork at all.
  test::write_file(home / "disc/PS3_GAME/ICON0.PNG", "damaged");
  EXPECT_EQ(steam_art(host, s), std::nullopt);
}

}  // namespace
}  // namespace tor::steam_art
