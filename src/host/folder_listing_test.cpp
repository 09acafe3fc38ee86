/*
 * Checks list_folder and the command of that name against a temporary folder full of awkward
 * entries. Odd builds the same tree for each test, so the expected counts and kinds follow from
 * its constructor, and adding an entry there changes the totals below. The first three tests call
 * list_folder directly, while the last goes through app::Dispatcher to cover the default folder
 * and the shell restriction.
 */
#include "host/folder_listing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "app/page_json.hpp"
#include "app/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace tor::host {
namespace {

using app::to_json;

namespace fs = std::filesystem;
using test::TempDir;

// The pointer leads into the listing, so it is valid only while that listing lives; a name not
// found gives null, which callers assert before reading.
const FolderEntry* entry(const FolderListing& l, const std::string& name) {
  for (const auto& e : l.entries)
    if (e.name == name) return &e;
  return nullptr;
}

// A folder holding one of everything the chooser may meet.
struct Odd {
  TempDir dir;
  Odd() {
    test::write_file(dir / "disc.iso", "12345");
    fs::create_directory(dir / "saves");
    fs::create_symlink(dir / "saves", dir / "to-saves");
    fs::create_symlink(dir / "disc.iso", dir / "to-disc.iso");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    fs::create_symlink(dir / "loop-b", dir / "loop-a");
    fs::create_symlink(dir / "loop-a", dir / "loop-b");
    EXPECT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "pipe", dir / "to-pipe");
    test::write_file(dir / "bad\xff\xfename.iso", "x");
    test::write_file(dir / "line\nbreak <b>.iso", "x");
  }
};

TEST(FolderListing, EachKindOfEntryIsTypedWithoutOpeningIt) {
  Odd odd;
  // The FIFO has no writer: opening it for reading would hang this test.
  auto run = std::async(std::launch::async, [&] { return list_folder(odd.dir.path().string()); });
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto l = run.get();
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->path, odd.dir.path().string());
  EXPECT_EQ(l->parent, odd.dir.path().parent_path().string());
  // Links report the kind and size of what they lead to: to-disc.iso has the 5 bytes of disc.iso,
  // while folders, pipes and broken links report 0.
  struct Case {
    std::string name;
    EntryKind kind;
    bool link;
    uint64_t size;
  } cases[] = {
      {"disc.iso", EntryKind::file, false, 5},   {"saves", EntryKind::folder, false, 0},
      {"to-saves", EntryKind::folder, true, 0},  {"to-disc.iso", EntryKind::file, true, 5},
      {"dangling", EntryKind::broken, true, 0},  {"loop-a", EntryKind::broken, true, 0},
      {"loop-b", EntryKind::broken, true, 0},    {"pipe", EntryKind::special, false, 0},
      {"to-pipe", EntryKind::special, true, 0},  {"line\nbreak <b>.iso", EntryKind::file, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* e = entry(*l, c.name);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, c.kind);
    EXPECT_EQ(e->link, c.link);
    EXPECT_EQ(e->size, c.size);
    EXPECT_TRUE(e->exact);
  }
  // A name that is not UTF-8 becomes text and is marked as not choosable.
  const auto* bad = entry(*l, "bad\xEF\xBF\xBD\xEF\xBF\xBDname.iso");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->exact);
  // The ten table rows and the badly encoded name make 11, so nothing was dropped and no . or ..
  // entry slipped in.
  EXPECT_EQ(l->entries.size(), 11u);
  EXPECT_TRUE(std::is_sorted(l->entries.begin(), l->entries.end(),
                             [](auto& a, auto& b) { return a.name < b.name; }));
  json j = to_json(*l);
  EXPECT_EQ(j["entries"][0].size(), 5u);
  EXPECT_FALSE(j["truncated"]);
}

TEST(FolderListing, RefusesWhatIsNotAnAbsoluteFolder) {
  Odd odd;
  std::string base = odd.dir.path().string();
  // The last row gives its length because the literal holds a NUL: 6 bytes of /saves, the NUL and
  // 4 of /etc make 11. Without it the string would end at /saves, a folder that exists, and the
  // call would succeed.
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
  auto l = list_folder(base + "/saves/../saves/");
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->path, base + "/saves");
  EXPECT_EQ(l->parent, base);
  EXPECT_TRUE(l->entries.empty());
  // Normalising works on the text of the path: a link keeps its own name here and is not replaced
  // by the folder behind it.
  auto linked = list_folder(base + "/to-saves");
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(linked->path, base + "/to-saves");
  auto root = list_folder("/");
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root->path, "/");
  EXPECT_FALSE(root->parent);
}

TEST(FolderListing, OnlyTheBrowserShellAnswersTheCommand) {
  Odd odd;
  app::AppState state;
  platform::Host host;
  host.env["HOME"] = odd.dir.path().string();
  // Leaving out the fourth Context field makes this the window shell; the dispatcher below sets it
  // to true for the browser.
  app::Dispatcher window(app::Context{host, state, nullptr});
  auto refused = window.call("list_folder", json{{"path", odd.dir.path().string()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "list_folder: only the browser shell lists folders");

  app::Dispatcher browser(app::Context{host, state, nullptr, true});
  // A null path falls back to HOME, which the test points at the temporary folder.
  auto home = browser.call("list_folder", json{{"path", nullptr}});
  ASSERT_TRUE(home) << home.error();
  EXPECT_EQ((*home)["path"], odd.dir.path().string());
  EXPECT_EQ((*home)["entries"].size(), 11u);
  // HOME holds a folder named saves, so this shows that a relative path is not looked up there.
  auto relative = browser.call("list_folder", json{{"path", "saves"}});
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "saves: not an absolute path");
}

}  // namespace
}  // namespace tor::host
