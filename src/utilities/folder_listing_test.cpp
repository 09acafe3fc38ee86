/*
 * Runs list_folder on the Odd fixture's tree, which holds links, a pipe and a disc image besides
 * plain folders. One test pins the exact refusal messages, the other how accepted paths are
 * written back.
 */
#include "utilities/folder_listing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "support/temp_dir.hpp"
#include "support/host_trees.hpp"

namespace tor::utilities {
namespace {

using fixtures::Odd;

namespace fs = std::filesystem;
using test::TempDir;

TEST(FolderListing, RefusesWhatIsNotAnAbsoluteFolder) {
  Odd odd;
  std::string base = odd.dir.path().string();
  // The NUL case passes its length, 6 + 1 + 4 = 11 bytes, because the literal would otherwise end
  // at "/saves", a folder that can be listed.
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"", ": not an absolute path"},
      {"relative/dir", "relative/dir: not an absolute path"},
      {"~/Documents", "~/Documents: not an absolute path"},
      {base + "/missing", base + "/missing: No such file or directory"},
      {base + "/disc.iso", base + "/disc.iso: not a folder"},
      {base + "/pipe", base + "/pipe: not a folder"},
      {base + "/loop-a", base + "/loop-a: Too many levels of symbolic links"},
      {base + "/dangling", base + "/dangling: No such file or directory"},
      {base + std::string("/saves\0/etc", 11), "the path holds a NUL byte"},
  };
  for (const auto& c : cases) {
    auto l = list_folder(c.path);
    ASSERT_FALSE(l) << c.path;
    EXPECT_EQ(l.error(), c.error);
  }
}

TEST(FolderListing, PathsAreNormalisedAndTheRootHasNoParent) {
  Odd odd;
  std::string base = odd.dir.path().string();
  // The ".." and the closing slash both disappear, and the parent is taken from the cleaned path.
  auto l = list_folder(base + "/saves/../saves/");
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->path, base + "/saves");
  EXPECT_EQ(l->parent, base);
  EXPECT_TRUE(l->entries.empty());
  auto linked = list_folder(base + "/to-saves");
  ASSERT_TRUE(linked) << linked.error();
  // The link's own path is kept, not its target, so going up leads back to where the user came
  // from.
  EXPECT_EQ(linked->path, base + "/to-saves");
  auto root = list_folder("/");
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root->path, "/");
  EXPECT_FALSE(root->parent);
}

}  // namespace
}  // namespace tor::utilities
