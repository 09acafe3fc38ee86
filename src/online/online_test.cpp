/*
 * Checks what has to hold before an online game starts: a failed build is sorted into a network or
 * another failure, the online tree is filled from the play tree and the update, and an online ID
 * is accepted or refused. The tree tests work on real folders in a temporary directory, the other
 * two on tables of inputs. No state passes between the tests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/text.hpp"
#include "config/build.hpp"
#include "online/build.hpp"
#include "online/launch.hpp"
#include "platform/files.hpp"
#include "settings/locations.hpp"
#include "support/sample_disc.hpp"
#include "support/standin_host.hpp"
#include "support/standin_port.hpp"
#include "support/temp_dir.hpp"

namespace tor::online {
namespace {

using namespace std::chrono_literals;

TEST(OnlineBuild, FailureKinds) {
  struct Case {
    std::optional<std::string> stage;
    std::vector<std::string> lines;
    setup::Exit::Kind kind;
  };
  // The two lift rows share a stage, so the text alone decides between them. The download row
  // expects the network kind although its line speaks of a checksum.
  const Case cases[] = {
      {"build", {"fatal: Unable To Access 'https://x/'"}, setup::Exit::online_network},
      {"download", {"ERROR: checksum mismatch"}, setup::Exit::online_network},
      {"lift", {"curl: (6) Could not resolve host: x"}, setup::Exit::online_network},
      {"lift", {"ERROR: out of memory"}, setup::Exit::online_failed},
      {std::nullopt, {"something odd"}, setup::Exit::online_failed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(setup::online_failure_kind(c.stage, c.lines), c.kind) << c.lines[0];
}

TEST(OnlineBuild, TheOnlineTreeIsSeededOnceAndUpdatedCheaply) {
  test::TempDir t;
  fs::path play = t / "play", online = t / "online", update = t / "update";
  test::make_sample_update(update);

  // Neither tree has the first-boot install: refused, with only the three folders made.
  EXPECT_EQ(prepare_online_dir(play, online, update).error(), "online-install");
  // The folders are made before the missing install is reported, so a refused start still leaves
  // them behind.
  EXPECT_TRUE(fs::is_directory(online / "dev_hdd1"));
  EXPECT_TRUE(fs::is_directory(online / "logs"));
  EXPECT_FALSE(fs::exists(online / "dev_hdd0/game"));

  test::make_first_boot_install(play);
  ASSERT_TRUE(prepare_online_dir(play, online, update));
  fs::path g = online / "dev_hdd0/game/BTUS40417";
  EXPECT_EQ(test::read_file(g / "USRDIR/data/patch_03.psarc"), "PSAR stand-in patch 3, 01.60\n");
  EXPECT_EQ(test::read_file(g / "USRDIR/EBOOT.BIN"), "SCE stand-in 01.60 executable\n");
  EXPECT_TRUE(fs::exists(g / "USRDIR/packed/game/global_cached.psarc"));

  // The next start copies nothing new; a file of the same size is left as it is.
  test::write_file(g / "USRDIR/data/patch_01.psarc", "PSAR stand-in patch X\n");
  // A repeated copy would show twice here: in the count and in the lost X.
  auto again = clone_tree_at(update / "game/BTUS40417", g, {}, {});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(test::read_file(g / "USRDIR/data/patch_01.psarc"), "PSAR stand-in patch X\n");
}

TEST(OnlineBuild, CloneSkipsExcludedPathsAtAnyDepthAndLinks) {
  test::TempDir t;
  test::write_file(t / "src/USRDIR/EBOOT.BIN", "old");
  test::write_file(t / "src/USRDIR/data/a", "a");
  test::write_file(t / "src/EBOOT.BIN", "top");
  fs::create_symlink(t / "src/EBOOT.BIN", t / "src/link");
  auto n = clone_tree_at(t / "src", t / "dst", {}, {"USRDIR/EBOOT.BIN"});
  ASSERT_TRUE(n) << n.error();
  // The two are USRDIR/data/a and the top EBOOT.BIN. Exclusion goes by the path below the source,
  // so a file of the same name elsewhere is still copied.
  EXPECT_EQ(*n, 2u);
  EXPECT_FALSE(fs::exists(t / "dst/USRDIR/EBOOT.BIN"));
  EXPECT_TRUE(fs::exists(t / "dst/USRDIR/data/a"));
  EXPECT_TRUE(fs::exists(t / "dst/EBOOT.BIN"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "dst/link")));
  EXPECT_EQ(clone_tree_at(t / "missing", t / "dst", {}, {}).error(),
            (t / "missing").string() + ": No such file or directory");
}

TEST(OnlineLaunch, OnlineIds) {
  // Lengths sit on both sides of the limits: 2 refused, 3 taken, 16 taken, 17 refused. The last
  // row is four bytes long and fails for its two non-ASCII bytes.
  const std::pair<std::string, bool> cases[] = {
      {"ab", false},
      {"1abc", false},
      {"ab c", false},
      {"", false},
      {"abc", true},
      {"  A_b-9  ", true},
      {"abcdefghijklmnop", true},
      {"abcdefghijklmnopq", false},
      {"ab\xc3\xa9", false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(valid_online_id(id).has_value(), ok) << id;
  EXPECT_EQ(valid_online_id("  A_b-9  "), "A_b-9");
}

}  // namespace
}  // namespace tor::online
