/*
 * These tests pin exact pixels, file contents and error texts for the application icon. One group
 * calls compose directly and reads single pixels through px. Another works on a sample disc in a
 * temporary home, where refresh draws a picture beside a ".src" record of its source and later
 * calls compare against that record. Whether a redraw happened is judged by the target's
 * FileStamp, taken before and after a call. The rest cover the key string and the bundle lookups.
 */
#include "desktop/app_icon.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "platform/posix.hpp"
#include "settings/locations.hpp"
#include "support/formats_support.hpp"
#include "support/sample_disc.hpp"
#include "support/standin_host.hpp"
#include "support/temp_dir.hpp"

namespace tor::desktop {
namespace {

using formats::Picture;
using test::TempDir;

// Pixels are row-major with four bytes each and nothing checks the bounds, so x and y must stay
// below the picture's width and height.
std::array<uint8_t, 4> px(const Picture& p, uint32_t x, uint32_t y) {
  const uint8_t* q = p.rgba.data() + (size_t{y} * p.width + x) * 4;
  return {q[0], q[1], q[2], q[3]};
}

TEST(AppIcon, ComposeDrawsTheTileTheArtAndTheShadow) {
  Picture icon = compose(test::solid_picture(64, 64, 250, 0, 0), 1024);
  ASSERT_EQ(icon.width, 1024u);
  ASSERT_EQ(icon.rgba.size(), 1024u * 1024 * 4);
  // Inside the body, outside the art and the rim: the gradient's colour at that row.
  EXPECT_EQ(px(icon, 122, 511), (std::array<uint8_t, 4>{18, 20, 24, 255}));
  // A square art is 720 units wide and centred: from 152 to 872.
  EXPECT_EQ(px(icon, 512, 512), (std::array<uint8_t, 4>{250, 0, 0, 255}));
  // The probes sit seven or eight pixels to either side of the edges at 152 and 872, which leaves
  // room for blending at the edge itself.
  EXPECT_EQ(px(icon, 160, 512)[0], 250);
  EXPECT_EQ(px(icon, 865, 512)[0], 250);
  EXPECT_LT(px(icon, 145, 512)[0], 40);
  EXPECT_LT(px(icon, 880, 512)[0], 40);
  // Outside the body only the black shadow remains, never stronger than 0.38.
  int max_alpha = 0;
  for (uint32_t y = 0; y < 1024; ++y)
    for (uint32_t x = 0; x < 1024; ++x) {
      auto p = px(icon, x, y);
      // Columns and rows 99 to 924 are skipped as a plain square, so the body's corners inside
      // that square are not examined here.
      const bool outside = x < 99 || x > 924 || y < 99 || y > 924;
      if (!outside) continue;
      EXPECT_EQ(p[0] + p[1] + p[2], 0) << x << "," << y;
      max_alpha = std::max<int>(max_alpha, p[3]);
    }
  // 0.38 of 255 is 96.9, which rounds to 97; equality also proves that the full strength is
  // reached somewhere outside the body.
  EXPECT_EQ(max_alpha, 97);
  EXPECT_EQ(px(icon, 512, 928)[3], 97);  // just below the body, where the moved square covers
  EXPECT_EQ(px(icon, 0, 0)[3], 0);
  EXPECT_EQ(px(icon, 1023, 1023)[3], 0);

  // A 2:1 art is 720 x 360 units: rows 332 to 692.
  Picture wide = compose(test::solid_picture(200, 100, 0, 250, 0), 1024);
  // A width of 200 scaled to 720 is a factor of 3.6, so the height of 100 becomes 360 and starts
  // at (1024 - 360) / 2 = 332.
  EXPECT_EQ(px(wide, 512, 340)[1], 250);
  EXPECT_EQ(px(wide, 512, 685)[1], 250);
  EXPECT_LT(px(wide, 512, 325)[1], 40);
  EXPECT_LT(px(wide, 512, 700)[1], 40);
  // Transparent art shows the tile through it.
  Picture clear = compose(test::solid_picture(64, 64, 255, 255, 255, 0), 1024);
  EXPECT_EQ(px(clear, 512, 511), (std::array<uint8_t, 4>{18, 20, 24, 255}));
}

// Members initialise in declaration order and later ones use earlier ones: host needs home, icon0
// needs disc, and target needs host. Keep that order when adding fields.
struct IconFixture {
  TempDir home;
  platform::Host host = test::standin_host(home.path());
  fs::path disc = home / "disc";
  fs::path icon0 = disc / "PS3_GAME/ICON0.PNG";
  fs::path target = settings::data_root(host) / "app-icon.png";
  IconFixture() { test::make_sample_disc(disc); }
  void settings(bool game_icon) {
    settings::Settings s;
    s.discPath = disc.string();
    s.gameIcon = game_icon;
    ASSERT_TRUE(settings::write_settings(host, s));
  }
};

// Identifies one writing of a file: replacing it by a rename shows in the inode, rewriting it in
// place shows in the nanosecond time. Equal stamps are taken to mean that the file was left alone.
struct FileStamp {
  ino_t ino = 0;
  int64_t ns = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return {st.st_ino, platform::mtime_ns(st)};
}

TEST(AppIcon, RefreshDrawsOnlyWhenTheSourceChanges) {
  IconFixture f;
  // A fixed time lets the test spell out the whole ".src" record below, which holds the source's
  // path, byte size and modification second, then a line with 1.
  test::set_mtime(f.icon0, 1700000000);
  auto drawn = refresh(f.target, f.icon0);
  ASSERT_EQ(drawn, f.target);
  EXPECT_EQ(test::read_file(f.target.string() + ".src"),
            f.icon0.string() + "\n" + std::to_string(fs::file_size(f.icon0)) + "\n1700000000\n1\n");
  EXPECT_FALSE(fs::exists(f.target.string() + ".tmp"));
  auto decoded = formats::decode_png(test::read_file(f.target));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 1024u);
  EXPECT_EQ(decoded->height, 1024u);
  // The outside check runs only where pngcheck is installed; the decode above covers the size
  // everywhere.
  if (test::have_tool("pngcheck")) {
    auto r = test::run_tool("pngcheck " + test::sh_quote(f.target.string()) + " 2>&1");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("(1024x1024, 32-bit RGB+alpha"), std::string::npos) << r.output;
  }

  auto first = stamp(f.target);
  EXPECT_EQ(refresh(f.target, f.icon0), f.target);
  EXPECT_EQ(stamp(f.target), first);

  // Another picture of the same size and second: taken for the same source, not redrawn.
  std::string bytes = test::read_file(f.icon0);
  // Flipping one bit changes the content but not the length, so size and second can both still
  // match the record.
  bytes[bytes.size() - 20] ^= 1;
  test::write_file(f.icon0, bytes);
  // Writing the file moved its time to now, so the old second has to be put back after the write,
  // not before.
  test::set_mtime(f.icon0, 1700000000);
  refresh(f.target, f.icon0);
  EXPECT_EQ(stamp(f.target), first);
  // A new picture (another size, another second): drawn again.
  test::write_file(f.icon0, test::read_file(f.disc / "PS3_GAME/PIC1.PNG"));
  refresh(f.target, f.icon0);
  EXPECT_NE(stamp(f.target), first);
  EXPECT_EQ(formats::decode_png(test::read_file(f.target))->width, 1024u);

  // The same bytes and second under another path are another source.
  auto moved = stamp(f.target);
  struct stat st {};
  ASSERT_EQ(::stat(f.icon0.c_str(), &st), 0);
  fs::copy_file(f.icon0, f.home / "ICON0-copy.PNG");
  // The copy gets the original's second, which leaves the path as the only recorded value that
  // differs.
  test::set_mtime(f.home / "ICON0-copy.PNG", st.st_mtime);
  refresh(f.target, f.home / "ICON0-copy.PNG");
  EXPECT_NE(stamp(f.target), moved);

  // The disc gone: the earlier picture is still the answer.
  EXPECT_EQ(refresh(f.target, std::nullopt), f.target);
  EXPECT_EQ(refresh(f.target, f.home / "missing.png"), f.target);
  TempDir other;
  EXPECT_EQ(refresh(other / "app-icon.png", std::nullopt), std::nullopt);
}

TEST(AppIcon, BadIconsLeaveTheLastGoodPicture) {
  // This is a well-formed PNG refused for its dimensions alone, whereas the other case fails
  // because it is no PNG.
  auto big = formats::encode_png(Picture{8193, 100, std::vector<uint8_t>(8193u * 100 * 4, 255)});
  ASSERT_TRUE(big);
  struct Case {
    std::string bytes, message;
  };
  for (const auto& c :
       std::vector<Case>{{"not a png at all", ""}, {*big, "8193x100: not an icon size"}}) {
    IconFixture f;
    test::write_file(f.icon0, c.bytes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(refresh(f.target, f.icon0), std::nullopt);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("[launcher] app icon from " + f.icon0.string() + ": ")) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(f.target));
    EXPECT_FALSE(fs::exists(f.target.string() + ".tmp"));

    // With a good picture drawn before, it stays.
    test::make_sample_disc(f.disc);
    ASSERT_EQ(refresh(f.target, f.icon0), f.target);
    const std::string good = test::read_file(f.target);
    test::write_file(f.icon0, c.bytes);
    // A new second makes the source count as changed, so refresh has to try the bad file instead
    // of answering from the record.
    test::set_mtime(f.icon0, 1800000000);
    testing::internal::CaptureStderr();
    EXPECT_EQ(refresh(f.target, f.icon0), f.target);
    // The text is not checked here, but the call is still needed to end the capture before the
    // next round starts another.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(test::read_file(f.target), good);
  }
}

TEST(AppIcon, DockKey) {
  EXPECT_EQ(key(std::nullopt), "");
  TempDir d;
  test::write_file(d / "a.png", "x");
  // The entries are access and modification time; the key joins seconds and nanoseconds into one
  // number, 1700000000123456789. A missing file gets 0 instead.
  struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (d / "a.png").c_str(), times, 0), 0);
  EXPECT_EQ(key(d / "a.png"), (d / "a.png").string() + "@1700000000123456789");
  EXPECT_EQ(key(d / "missing.png"), (d / "missing.png").string() + "@0");
}

TEST(AppIcon, BundlesAndFinderIcons) {
  TempDir d;
  // Only tree A has the accepted shape: B differs in the case of its extension, and C lacks the
  // Contents level.
  fs::create_directories(d / "A/Torvane.app/Contents/MacOS");
  fs::create_directories(d / "B/Torvane.APP/Contents/MacOS");
  fs::create_directories(d / "C/Torvane.app/MacOS");
  EXPECT_EQ(app_bundle_of(d / "A/Torvane.app/Contents/MacOS/torvane"), d / "A/Torvane.app");
  EXPECT_EQ(app_bundle_of(d / "B/Torvane.APP/Contents/MacOS/torvane"), std::nullopt);
  EXPECT_EQ(app_bundle_of(d / "C/Torvane.app/MacOS/torvane"), std::nullopt);
  EXPECT_EQ(app_bundle(), std::nullopt);  // the test binary is no bundle

  EXPECT_FALSE(has_finder_icon(d / "A/Torvane.app"));
  // Finder keeps a folder's custom icon in a file named "Icon" followed by a carriage return; an
  // empty one is enough for this check.
  test::write_file(d / "A/Torvane.app/Icon\r", "");
  EXPECT_TRUE(has_finder_icon(d / "A/Torvane.app"));

  // The absent PNG is reported under its own path, so this failure can be told from a refusal by
  // the platform, which names the bundle.
  auto missing = set_finder_icon(d / "A/Torvane.app", d / "none.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (d / "none.png").string() + ": No such file or directory");
  // Linux keeps no Finder icon: the platform call answers no.
  auto refused = set_finder_icon(d / "A/Torvane.app", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (d / "A/Torvane.app").string() +
                                 ": macOS did not change the icon (is the app in a folder you can "
                                 "write to?)");
}

}  // namespace
}  // namespace tor::desktop
