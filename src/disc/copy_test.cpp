/*
 * Runs check_copy on sample discs built in temporary directories, as folders and as ISO images,
 * and compares each refusal with the exact sentence the user would read. Tables of cases vary one
 * or two properties of an otherwise good disc, so a failing row points at the rule that changed.
 * One test uses an image written by an outside tool, and the last measures how much of a very
 * large image is read, through Linux's own I/O counters. The tests share no state: each has its
 * own TempDir.
 */
#include "disc/copy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/process.hpp"
#include "support/sample_disc.hpp"
#include "support/temp_dir.hpp"

namespace tor::disc {
namespace {

using test::SampleDiscOptions;
using test::TempDir;

// Folds both outcomes into one string, so a table row can expect either "accepted" or a whole
// refusal sentence with a single comparison.
std::string refusal(const fs::path& p) {
  auto r = check_copy(p);
  return r ? std::string("accepted") : r.error();
}

TEST(DiscCopy, FolderCopies) {
  TempDir t;
  auto disc = t / "disc";
  test::make_sample_disc(disc);
  auto ok = check_copy(disc);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(std::get<FolderCopy>(ok->copy).root, disc);
  EXPECT_EQ(ok->version, "01.00");  // VERSION before APP_VER

  // The PS3_GAME folder itself names the same disc.
  auto inner = check_copy(disc / "PS3_GAME");
  ASSERT_TRUE(inner);
  EXPECT_EQ(std::get<FolderCopy>(inner->copy).root, disc);

  // The name doubles as the folder name under the temporary directory, so two rows must not share
  // one. Fields an initializer leaves out keep the sample's defaults, which describe an accepted
  // disc.
  struct Case {
    const char* name;
    SampleDiscOptions o;
    std::string expect;
  } cases[] = {
      {"dash", {.title_id = "BTUS-40417", .sfb_title_id = "btus40417"}, "accepted"},
      {"no sfb", {.with_sfb = false}, "accepted"},
      {"other disc", {.title_id = "BLES00001"},
       "That disc is BLES00001, not Torvane 2's US disc BTUS40417 (other regions don't work yet)."},
      {"sfb of another disc", {.sfb_title_id = "BCUS98174"},
       "That disc is BCUS98174, not Torvane 2's US disc BTUS40417 (other regions don't work yet)."},
      {"sfb without id", {.sfb_title_id = ""},
       "That disc's ID can't be read: this port needs your Torvane 2 US disc, BTUS40417."},
      {"no eboot", {.with_eboot = false},
       "That folder has no PS3_GAME/USRDIR/EBOOT.BIN: the copy is incomplete."},
      {"version from app_ver", {.version = ""}, "accepted"},
  };
  for (const auto& c : cases) {
    auto root = t / c.name;
    test::make_sample_disc(root, c.o);
    EXPECT_EQ(refusal(root), c.expect) << c.name;
  }
  // Reads the folder the last row left behind, so this string must match that row's name. An empty
  // VERSION counts as none, and the version then comes from APP_VER: 01.02 here, where the default
  // disc gives 01.00.
  EXPECT_EQ(check_copy(t / "version from app_ver")->version, "01.02");

  // PARAM.SFO exists but does not parse. That must be told apart from a folder with no PS3_GAME,
  // which gets its own sentence below.
  test::write_file(t / "damaged/PS3_GAME/PARAM.SFO", "not a param file");
  EXPECT_EQ(refusal(t / "damaged"),
            "Its PS3_GAME/PARAM.SFO can't be read: the copy may be incomplete.");
  // A folder that exists but holds nothing and a path that does not exist need different advice,
  // so both are checked.
  fs::create_directories(t / "empty");
  EXPECT_EQ(refusal(t / "empty"),
            (t / "empty").string() +
                " has no PS3_GAME folder: pick the folder that holds PS3_GAME and PS3_DISC.SFB, "
                "or the disc image (.iso).");
  EXPECT_EQ(refusal(t / "gone"),
            (t / "gone").string() +
                " isn't there: pick your Torvane 2 disc image (.iso) or its folder again.");
}

TEST(DiscCopy, ImagesAreReadWithoutMounting) {
  TempDir t;
  // Builds the disc as a folder "src-NAME", packs it into NAME.iso and returns the image's path.
  // The prefix keeps the source folder apart from the image.
  auto make = [&](const std::string& name, SampleDiscOptions so, test::IsoOptions io = {}) {
    auto folder = t / ("src-" + name);
    test::make_sample_disc(folder, so);
    auto iso = t / (name + ".iso");
    test::write_file(iso, test::make_iso(folder, io));
    return iso;
  };
  auto good = make("good", {});
  auto ok = check_copy(good);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(std::get<ImageCopy>(ok->copy).path, good);
  EXPECT_EQ(ok->version, "01.00");

  // A leading '@' in expect stands for the image's path, which is known only once the temporary
  // directory exists.
  struct Case {
    const char* name;
    SampleDiscOptions so;
    test::IsoOptions io;
    std::string expect;
  } cases[] = {
      {"lower", {}, {.lower_case = true}, "accepted"},
      {"block0", {}, {.block_field = 0}, "accepted"},
      {"spill", {}, {.spill_root = true}, "accepted"},
      {"noid", {.sfb_title_id = ""}, {},
       "That disc's ID can't be read: this port needs your Torvane 2 US disc, BTUS40417."},
      {"other", {.sfb_title_id = "BLUS30001"}, {},
       "That disc is BLUS30001, not Torvane 2's US disc BTUS40417 (other regions don't work yet)."},
      {"nosfb", {.with_sfb = false}, {}, "@ isn't a PS3 game disc (it has no PS3_DISC.SFB)."},
  };
  for (const auto& c : cases) {
    auto iso = make(c.name, c.so, c.io);
    std::string want = c.expect;
    // For "nosfb", "@ isn't a PS3 game disc" becomes the path of nosfb.iso followed by the rest;
    // substr(1) drops the marker.
    if (want[0] == '@') want = iso.string() + want.substr(1);
    EXPECT_EQ(refusal(iso), want) << c.name;
  }

  // PS3_DISC.SFB as a folder is no disc.
  auto folder = t / "src-sfbdir";
  test::make_sample_disc(folder, {.with_sfb = false});
  fs::create_directories(folder / "PS3_DISC.SFB");
  test::write_file(t / "sfbdir.iso", test::make_iso(folder));
  EXPECT_EQ(refusal(t / "sfbdir.iso"),
            (t / "sfbdir.iso").string() + " isn't a PS3 game disc (it has no PS3_DISC.SFB).");

  // Ten bytes cannot hold a volume descriptor, so the refusal is about the file not being an
  // image, not about a missing PS3_DISC.SFB.
  test::write_file(t / "tiny.iso", "0123456789");
  EXPECT_EQ(refusal(t / "tiny.iso"), (t / "tiny.iso").string() +
                                         " isn't a disc image (.iso): pick your Torvane 2 disc "
                                         "image or its folder.");
}

// Checks the reader against an independent ISO writer, so that it does not merely agree with
// test::make_iso. The test fails, rather than skips, when xorriso cannot be run.
TEST(DiscCopy, ImageMadeByXorriso) {
  TempDir t;
  test::make_sample_disc(t / "disc");
  platform::Command c;
  c.program = "xorriso";
  c.args = {"-as", "mkisofs", "-quiet", "-o", (t / "peer.iso").string(), (t / "disc").string()};
  c.env = platform::Env::inherit(platform::Host::current());
  auto r = platform::run_capture(c, true);
  ASSERT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
  auto ok = check_copy(t / "peer.iso");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->version, "01.00");
}

TEST(DiscCopy, RootsAndIds) {
  TempDir t;
  test::make_sample_disc(t / "d");
  EXPECT_EQ(disc_root_of(t / "d"), t / "d");
  EXPECT_EQ(disc_root_of(t / "d/PS3_GAME"), t / "d");
  // Only the root or PS3_GAME itself designates a disc; a deeper folder is not climbed out of.
  EXPECT_EQ(disc_root_of(t / "d/PS3_GAME/USRDIR"), std::nullopt);
  EXPECT_EQ(disc_title_id(t / "d"), "BTUS40417");
  EXPECT_EQ(disc_title_id(t / "missing"), std::nullopt);
  EXPECT_EQ(id_key("btus-40417 "), "BTUS40417");
  EXPECT_TRUE(lies_under("/Volumes/Torvane", "/Volumes"));
  // A plain string prefix test would accept this path, because "/VolumesX" begins with "/Volumes".
  EXPECT_FALSE(lies_under("/VolumesX/Torvane", "/Volumes"));
  EXPECT_FALSE(lies_under("/elsewhere", "/Volumes"));
}

}  // namespace
}  // namespace tor::disc

#include <fstream>
#include <unistd.h>

namespace tor::disc {
namespace {

// Bytes this process has read so far (every read and pread counts).
uint64_t bytes_read() {
  // The file holds "key: value" pairs, so extracting a word and then a number walks it one line at
  // a time.
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

TEST(DiscCopyCost, AHugeImageIsCheckedByReadingOnlyItsHead) {
  TempDir t;
  test::make_sample_disc(t / "src");
  test::write_file(t / "big.iso", test::make_iso(t / "src"));
  // 25 GB, sparse: the disc's files are at the start, the rest is a hole.
  ASSERT_EQ(::truncate((t / "big.iso").c_str(), 25'000'000'000LL), 0);
  std::vector<double> ms;
  uint64_t read = 0;
  // Seven rounds give a true middle sample for the median; read keeps the figure of the last
  // round.
  for (int i = 0; i < 7; ++i) {
    uint64_t before = bytes_read();
    auto t0 = std::chrono::steady_clock::now();
    auto ok = check_copy(t / "big.iso");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    // The counter is cumulative for the process, so only the difference matters. It also includes
    // the first bytes_read() call's own small read.
    read = bytes_read() - before;
    ASSERT_TRUE(ok) << ok.error();
  }
  std::sort(ms.begin(), ms.end());
  // The descriptor, two directories and two small files: never the body of the image.
  EXPECT_LT(read, 2u * 1024 * 1024 + 2 * 65536 + 2048);
  // ms is sorted by now, so index 7 / 2 = 3 is the median. The time is only printed, since it
  // depends on the machine; the byte count above is what can fail.
  std::printf("check_copy of a 25 GB image: %llu bytes read, median %.3f ms\n",
              static_cast<unsigned long long>(read), ms[ms.size() / 2]);
}

}  // namespace
}  // namespace tor::disc
