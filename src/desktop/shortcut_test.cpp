/*
 * These tests write real bundles into temporary folders and compare the resulting files with
 * literal text. They follow write_kind through a first write, a replacement, refusals and a failed
 * icon copy, and use is_ours to confirm that the written identifier is found again. Because the
 * property list and scripts are compared whole, any change of wording in the generator has to be
 * repeated here.
 */
#include "desktop/shortcut.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tor::desktop {
namespace {

using test::TempDir;

constexpr std::string_view kId = "org.example.launcher";

TEST(PlayShortcut, WritesTheBundleOfEachKind) {
  TempDir d;
  // Without an icon the property list must lack CFBundleIconFile and, as checked further down, no
  // Resources folder may appear.
  auto b = write_kind(d.path(), kId, std::nullopt, Kind::play);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*b, d / "Play Torvane 2.app");
  EXPECT_EQ(test::read_file(*b / "Contents/Info.plist"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n<dict>\n"
            "  <key>CFBundleExecutable</key>\n  <string>play</string>\n"
            "  <key>CFBundleIdentifier</key>\n  <string>org.example.launcher.play</string>\n"
            "  <key>CFBundleName</key>\n  <string>Play Torvane 2</string>\n"
            "  <key>CFBundlePackageType</key>\n  <string>APPL</string>\n"
            "  <key>CFBundleInfoDictionaryVersion</key>\n  <string>6.0</string>\n"
            "  <key>CFBundleShortVersionString</key>\n  <string>1.0</string>\n"
            "  <key>LSUIElement</key>\n  <true/>\n</dict>\n</plist>\n");
  EXPECT_EQ(test::read_file(*b / "Contents/MacOS/play"),
            "#!/bin/sh\n"
            "# Made by the Torvane 2 recomp launcher (Home > Result<void> > Play shortcut).\n"
            "# Opens the launcher, which starts the game with your saved settings.\n"
            "# If the launcher is already open it only comes to the front.\n"
            "exec /usr/bin/open -b 'org.example.launcher' --args --play\n");
  // The mask drops the set-id and sticky bits, leaving only the nine permission bits to compare.
  EXPECT_EQ(fs::status(*b / "Contents/MacOS/play").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_FALSE(fs::exists(*b / "Contents/Resources"));
  EXPECT_TRUE(is_ours(*b, kId, Kind::play));
  EXPECT_FALSE(is_ours(*b, kId, Kind::steam));

  // Made again: replaced. Of the other kind in the same folder: refused, the first one kept.
  test::write_file(*b / "Contents/extra", "x");
  ASSERT_TRUE(write_kind(d.path(), kId, std::nullopt, Kind::play));
  EXPECT_FALSE(fs::exists(*b / "Contents/extra"));
  // The bundle in place carries the identifier ending in .play, while this call looks for .steam,
  // so it is treated as foreign although the same code made it.
  auto other = write_kind(d.path(), kId, std::nullopt, Kind::steam);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), b->string() + ": something else already has that name");

  // The steam kind needs a folder of its own, since both kinds use the same bundle name.
  TempDir s;
  auto steam = write_kind(s.path(), kId, std::nullopt, Kind::steam);
  ASSERT_TRUE(steam);
  EXPECT_EQ(test::read_file(*steam / "Contents/MacOS/play"),
            "#!/bin/sh\n"
            "# Made by the Torvane 2 recomp launcher (Home > Result<void> > Add to Steam).\n"
            "# Steam runs this: it opens the launcher, which starts the game with your\n"
            "# saved settings and closes when the game ends; this waits for that, so\n"
            "# Steam sees the game running as long as it is.\n"
            "exec /usr/bin/open -W -b 'org.example.launcher' --args --play --exit-with-game\n");
  EXPECT_TRUE(is_ours(*steam, kId, Kind::steam));
}

TEST(PlayShortcut, ForeignThingsOfTheSameNameAreLeftAlone) {
  // Each case plants a different obstacle under the shortcut's name; what labels it in failure
  // output. The lambdas capture nothing, which is what lets them convert to plain function
  // pointers.
  struct Case {
    const char* what;
    void (*make)(const fs::path&);
  };
  for (const auto& c : std::vector<Case>{
           {"someone else's bundle",
            [](const fs::path& b) {
              // This identifier also ends in .play, so the case fails if recognition ever looks at
              // the suffix alone.
              test::write_file(b / "Contents/Info.plist", "<string>com.other.play</string>");
            }},
           {"a bundle without Info.plist",
            [](const fs::path& b) { fs::create_directories(b / "Contents"); }},
           {"a file", [](const fs::path& b) { test::write_file(b, "notes"); }},
           {"a dangling link", [](const fs::path& b) { fs::create_symlink("/nonexistent", b); }},
       }) {
    TempDir d;
    const fs::path b = d / "Play Torvane 2.app";
    c.make(b);
    auto r = write_kind(d.path(), kId, std::nullopt, Kind::play);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), b.string() + ": something else already has that name") << c.what;
    // symlink_status looks at the link itself; a plain exists on the path would follow the
    // dangling link and report it gone.
    EXPECT_TRUE(fs::exists(fs::symlink_status(b))) << c.what;
  }
}

TEST(PlayShortcut, IdentifiersAreEscapedAndIconsCopied) {
  TempDir d;
  fs::create_directories(d / "L.app/Contents/Resources");
  EXPECT_EQ(bundle_icns(d / "L.app"), std::nullopt);
  test::write_file(d / "L.app/Contents/Resources/b.icns", "B");
  // a.icns is created after b.icns, so its being chosen shows that the name decides and not the
  // order of creation. Adding icon.icns then overrides both.
  test::write_file(d / "L.app/Contents/Resources/a.icns", "A");
  EXPECT_EQ(bundle_icns(d / "L.app"), d / "L.app/Contents/Resources/a.icns");
  test::write_file(d / "L.app/Contents/Resources/icon.icns", "I");
  EXPECT_EQ(bundle_icns(d / "L.app"), d / "L.app/Contents/Resources/icon.icns");

  // The odd identifier holds characters special to XML and to the shell. Each output escapes only
  // its own: the property list turns & and angle brackets into entities and keeps the quote, while
  // the script splits the quote and keeps the rest.
  const std::string odd = "a&b<c>'d";
  // The folder "out" does not exist yet; write_kind creates it along with the bundle.
  auto b = write_kind(d / "out", odd, bundle_icns(d / "L.app"), Kind::play);
  ASSERT_TRUE(b) << b.error();
  const std::string plist = test::read_file(*b / "Contents/Info.plist");
  EXPECT_NE(plist.find("<string>a&amp;b&lt;c&gt;'d.play</string>"), std::string::npos);
  EXPECT_NE(
      plist.find(
          "  <string>1.0</string>\n  <key>CFBundleIconFile</key>\n  <string>AppIcon</string>\n"
          "  <key>LSUIElement</key>\n"),
      std::string::npos);
  EXPECT_EQ(test::read_file(*b / "Contents/Resources/AppIcon.icns"), "I");
  EXPECT_NE(test::read_file(*b / "Contents/MacOS/play").find("-b 'a&b<c>'\\''d' --args"),
            std::string::npos);
  // Recognition works here only because is_ours escapes the identifier in the same way before
  // searching.
  EXPECT_TRUE(is_ours(*b, odd, Kind::play));

  // A failed copy has to name the icon it could not read, not the bundle being written.
  auto missing = write_kind(d / "out2", kId, d / "gone.icns", Kind::play);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with((d / "gone.icns").string() + ": ")) << missing.error();
}

}  // namespace
}  // namespace tor::desktop
