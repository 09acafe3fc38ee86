#include "disc/images.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "common/text.hpp"
#include "disc/copy.hpp"
#include "platform/files.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"
#include "support/sample_disc.hpp"
#include "support/standin_host.hpp"
#include "support/temp_dir.hpp"
#include "support/disc_fixture.hpp"

namespace tor::disc {
namespace {

using fixtures::DiscFixture;

using test::TempDir;

TEST(DiscImages, AttachReusesAnExistingAttachment) {
  DiscFixture f;
  auto iso = f.image();
  auto root = attach_image(f.host, iso);
  // Stops the test on failure, because the lines below dereference the result.
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, f.host.volumes_root / "Torvane 2");
  EXPECT_EQ(disc_title_id(*root), "BTUS40417");
  auto attached = attached_images(f.host);
  ASSERT_EQ(attached.size(), 1u);
  EXPECT_EQ(attached[0].image, iso.string());
  // The mount point must equal the root's text exactly, since image_of compares the two as
  // strings.
  EXPECT_EQ(attached[0].mount_points, std::vector<std::string>{root->string()});
  EXPECT_EQ(image_of(f.host, *root), iso.string());

  auto again = attach_image(f.host, iso);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *root);
  // The same root twice would not prove reuse, so the recorded calls are counted: each one
  // starting with "attach" adds 1, and the info queries add 0.
  int attaches = 0;
  for (const auto& c : f.hdiutil_calls()) attaches += c.starts_with("attach");
  EXPECT_EQ(attaches, 1);
}

TEST(DiscImages, AttachFindsTheDiscOnALaterMountPoint) {
  DiscFixture f;
  // Makes the disc sit behind a first mount point that is no disc root; code that looked only at
  // the first would refuse this image.
  f.host.env["TOR_STANDIN_HDIUTIL_EMPTY_FIRST"] = "1";
  auto root = attach_image(f.host, f.image("x.iso"));
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, f.host.volumes_root / "x");
}

TEST(DiscImages, AttachFailures) {
  DiscFixture f;
  // Refused by the file check, before hdiutil is asked anything.
  auto missing = attach_image(f.host, f.home / "none.iso");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (f.home / "none.iso").string() + ": no such file");

  test::write_file(f.home / "junk.iso", std::string(100000, 'j'));
  auto junk = attach_image(f.host, f.home / "junk.iso");
  ASSERT_FALSE(junk);
  // The first "hdiutil" comes from run_hdiutil, which names the verb; the second belongs to the
  // tool's own line.
  EXPECT_EQ(junk.error(), "hdiutil attach: hdiutil: attach failed - image not recognized");
  // The player reads what to do by the code; hdiutil's own line stays as the detail.
  EXPECT_EQ(junk.code(), Code::image_unreadable);
  // The order matters too: unreadable_image puts the path ahead of the detail.
  EXPECT_EQ(junk.failure().details,
            (Details{{"path", (f.home / "junk.iso").string()},
                     {"detail", "hdiutil: attach failed - image not recognized"}}));

  // Any other refusal of the attach is a mount that failed, with hdiutil's line as its detail.
  auto refusing = f.host;
  // Set on a copy of the host, so the checks further down still use an hdiutil that works.
  refusing.env["TOR_STANDIN_HDIUTIL_FAIL"] = "attach";
  auto refused = attach_image(refusing, f.image("z.iso"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.code(), Code::mount_failed);
  // No path here, because unreadable_image hands back an error with an unlisted reason unchanged.
  EXPECT_EQ(refused.failure().details,
            (Details{{"detail", "hdiutil: attach failed - stand-in told to fail"}}));

  // A volume without PS3_GAME stays attached but is no disc.
  test::write_file(f.home / "data/readme.txt", "hello");
  // This image mounts without trouble, so the refusal comes from the search for a disc root and
  // not from hdiutil.
  test::write_file(f.home / "data.iso", test::make_iso(f.home / "data"));
  auto data = attach_image(f.host, f.home / "data.iso");
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error(), (f.home / "data.iso").string() +
                              ": mounted, but it holds no PS3_GAME folder (not a PS3 disc image?)");

  auto no_tool = f.host;
  // With no hdiutil on the PATH the query for attachments yields none, and the error comes from
  // the attach that follows.
  no_tool.env["PATH"] = f.home.path().string();
  auto r = attach_image(no_tool, f.image("y.iso"));
  ASSERT_FALSE(r);
  // The verb is absent because the tool never ran.
  EXPECT_EQ(r.error(), "hdiutil: hdiutil: No such file or directory");
}

TEST(DiscImages, FindDiscOrder) {
  DiscFixture f;
  settings::Settings s;
  // Two mounted copies: the first in name order wins.
  test::make_sample_disc(f.host.volumes_root / "B copy");
  // Created after "B copy", so that creation order alone would not give the expected result.
  test::make_sample_disc(f.host.volumes_root / "A copy");
  // A proper disc of another game, which mounted_discs has to leave out.
  test::make_sample_disc(f.host.volumes_root / "Other", {.title_id = "BLES00001"});
  EXPECT_EQ(mounted_discs(f.host), (std::vector<fs::path>{f.host.volumes_root / "A copy",
                                                          f.host.volumes_root / "B copy"}));
  EXPECT_EQ(find_disc(f.host, s), f.host.volumes_root / "A copy");

  // A disc copied into the port tree comes before the volumes.
  s.portDir = (f.home / "port").string();
  test::make_sample_disc(f.home / "port/game/BTUS40417");
  EXPECT_EQ(find_disc(f.host, s), f.home / "port/game/BTUS40417");

  // The remembered folder comes first; once it is gone the search goes on.
  test::make_sample_disc(f.home / "mine");
  // The surrounding blanks check that find_disc trims the remembered path.
  s.discPath = "  " + (f.home / "mine").string() + " ";
  EXPECT_EQ(find_disc(f.host, s), f.home / "mine");
  // The settings still name the folder; as it no longer leads to a disc root, the search falls
  // through to the port's copy.
  fs::remove_all(f.home / "mine");
  EXPECT_EQ(find_disc(f.host, s), f.home / "port/game/BTUS40417");
}

// The page's save_settings and mount_image run on different threads and both write launcher.json:
// neither may fail, tear the file or lose the other's change.
TEST(DiscImages, RememberingADiscAndSavingSettingsAtOnce) {
  DiscFixture f;
  test::make_sample_disc(f.home / "folder");
  settings::Settings page;
  page.uiLang = "en";
  // Written once beforehand, so both threads start from an existing file.
  ASSERT_TRUE(settings::write_settings(f.host, page).ok());
  constexpr int kRounds = 300;
  std::vector<std::string> failures;
  std::mutex m;
  // Both threads report here, so the shared vector is guarded by the mutex.
  auto note = [&](const std::string& e) {
    std::lock_guard<std::mutex> g(m);
    failures.push_back(e);
  };
  std::thread saver([&] {
    for (int i = 0; i < kRounds; ++i)
      if (auto w = settings::write_settings(f.host, page); !w) note("save: " + w.error());
  });
  std::thread mounter([&] {
    for (int i = 0; i < kRounds; ++i)
      if (auto r = remember_disc(f.host, f.home / "folder"); !r) note("mount: " + r.error());
  });
  // Both joins come before the failures are read, which is why that read needs no lock.
  saver.join();
  mounter.join();
  // The message is built only when the check fails, so front() is not called on an empty vector.
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
  auto bytes = platform::read_file(settings::data_root(f.host) / "launcher.json");
  ASSERT_TRUE(bytes);
  // Parsing without exceptions turns a torn file into a discarded value, which the next check
  // reports together with the bytes.
  auto parsed = json::parse(*bytes, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << *bytes;
  EXPECT_TRUE(settings::settings_from_json(parsed).ok());
}

TEST(DiscImages, PlayerDiscRefusesAnotherGame) {
  DiscFixture f;
  test::make_sample_disc(f.home / "other", {.title_id = "BLES00001"});
  settings::Settings s;
  // find_disc accepts this folder as a disc root without looking at its game, so the refusal has
  // to come from the title check in player_disc.
  s.discPath = (f.home / "other").string();
  EXPECT_EQ(player_disc(f.host, s).error(), (f.home / "other").string() + ": not a BTUS40417 disc");
}

}  // namespace
}  // namespace tor::disc
