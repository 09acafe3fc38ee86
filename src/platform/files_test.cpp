/*
 * Runs the file helpers against real files in a temporary folder and compares the resulting disk
 * state and error texts with exact expectations. Most tests are tables: a case plants files, links
 * or folders, the helper runs, and shared checks follow in a loop. The replace and removal tables
 * reuse one path for every case, so each case depends on the one before leaving that path clear.
 * Two helpers supply the evidence of side effects: one lists unexpected names in a folder, the
 * other records a whole tree so that it can be compared before and after.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <thread>

#include "support/deep_tree.hpp"
#include "support/file_permissions.hpp"
#include "support/temp_dir.hpp"

namespace tor::platform {
namespace {

// Everything in the folder but the target and what the case planted.
std::vector<std::string> leftovers(const fs::path& dir, const std::vector<std::string>& known) {
  // Looks at one level only and returns names in directory order, so callers compare the result
  // with an empty list or count it.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().native();
    if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
  }
  return out;
}

TEST(ReplaceFile, WritesThroughAFreshTemporaryAndLeavesNoneBehind) {
  test::TempDir tmp;
  const fs::path dir = tmp.path();
  const fs::path target = dir / "notes.txt";
  const fs::path victim = dir / "victim";
  const std::string big(256 << 10, 'x');
  // Shared by the last case's plant step and the loop below: the descriptor has to stay open while
  // replace_file runs, because closing it drops the lock. -1 means no case holds one.
  int live_writer = -1;
  // True for 262144 equal bytes from 'a' to 'h', the letters of the eight writers. The size is
  // compared first, so front() is not reached for an empty string.
  auto whole = [&](const std::string& c) {
    return c.size() == big.size() && c.front() >= 'a' && c.front() < 'a' + 8 &&
           c.find_first_not_of(c.front()) == std::string::npos;
  };
  // A null `write` means the default replace, and a null `content_ok` skips reading the target.
  // `planted` lists the names allowed to remain besides the target; any other name fails the case.
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::function<Result<void>()> write;  // default: one replace with "new"
    std::string error;              // "" for success
    std::function<bool(const std::string&)> content_ok;
    std::vector<std::string> planted;
  } cases[] = {
      {"a link planted at the old fixed temporary name is not followed",
       [&] {
         test::write_file(target, "old");
         test::write_file(victim, "precious");
         fs::create_symlink(victim, dir / "notes.txt.tmp");
       },
       nullptr, "",
       [&](const std::string& c) {
         return c == "new" && !fs::is_symlink(target) && fs::is_symlink(dir / "notes.txt.tmp") &&
                test::read_file(victim) == "precious";
       },
       {"victim", "notes.txt.tmp"}},
      {"eight writers at once leave one whole file",
       [&] { test::write_file(target, "old"); },
       [&] {
         std::vector<std::thread> writers;
         // Eight results that start as success. Each thread touches only its own slot, so the
         // vector needs no lock.
         std::vector<Result<void>> results(8);
         std::atomic<int> running = 8;
         for (size_t i = 0; i < 8; ++i)
           writers.emplace_back([&, i] {
             // Up to 20 replacements per writer, 160 in all. A writer stops at its first failure,
             // which keeps that error in its slot.
             for (int n = 0; n < 20 && results[i]; ++n)
               results[i] = replace_file(target, std::string(big.size(), static_cast<char>('a' + i)));
             // Counted down after the writer's last replacement, failed or not, so the reading
             // loop below ends.
             --running;
           });
         // A reader meanwhile sees the old file or one writer's whole file, never a mix.
         Result<void> seen;
         // Reads for as long as a writer runs and stops at the first torn read, keeping its
         // message.
         while (running > 0 && seen) {
           std::string c = test::read_file(target);
           if (c != "old" && !whole(c)) seen = err("a torn read of " + std::to_string(c.size()) + " bytes");
         }
         // Joined before the results are read, and on the torn-read path too: destroying a
         // joinable std::thread ends the process.
         for (auto& t : writers) t.join();
         for (const auto& r : results)
           if (!r) return r;
         return seen;
       },
       "", whole, {}},
      {"a rename onto a folder fails and takes its temporary with it",
       [&] { test::write_file(target / "inside", "kept"); }, nullptr, "Is a directory",
       nullptr, {}},
      {"a write that cannot finish leaves the old file and no temporary",
       [&] { test::write_file(target, "old"); },
       [&] {
         // 1000 bytes against the 262144 to be written, so the failure comes from the write and
         // not from the rename. The limit is scoped to this lambda and is gone before the loop's
         // checks run.
         test::FileSizeLimit limit(1000);
         return replace_file(target, big);
       },
       "File too large", [](const std::string& c) { return c == "old"; }, {}},
      {"a temporary of a killed writer is cleared at once, one whose writer still writes is not",
       [&] {
         // A killed writer's lock went with its process: its temporary is a file no one locks,
         // however fresh. A writer under way (here this test) holds its temporary's lock.
         test::write_file(dir / "notes.txt.tmp-aaaaaaaaaa", "left by a killed writer");
         test::write_file(dir / "notes.txt.tmp-bbbbbbbbbb", "another writer's, under way");
         live_writer = ::open((dir / "notes.txt.tmp-bbbbbbbbbb").c_str(), O_RDWR | O_CLOEXEC);
         // flock belongs to the open file description, so this lock also conflicts with a separate
         // open of the same file inside this process. One test process can therefore play both
         // writers. A failed ASSERT here leaves only this lambda; the case itself goes on.
         ASSERT_EQ(::flock(live_writer, LOCK_EX), 0);
         // Not a temporary of this file, nor a regular file: left alone.
         fs::create_symlink(victim, dir / "notes.txt.tmp-cccccccccc");
         test::write_file(victim, "precious");
       },
       nullptr, "", [&](const std::string& c) { return c == "new" && test::read_file(victim) == "precious"; },
       {"notes.txt.tmp-bbbbbbbbbb", "notes.txt.tmp-cccccccccc", "victim"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty folder, so nothing planted earlier can hide or cause a
    // leftover.
    fs::remove_all(dir);
    fs::create_directories(dir);
    c.plant();
    Result<void> s = c.write ? c.write() : replace_file(target, "new");
    if (c.error.empty())
      EXPECT_TRUE(s) << s.error();
    else
      EXPECT_EQ(s ? std::string("success") : s.error(), c.error);
    if (c.content_ok) {
      EXPECT_TRUE(c.content_ok(test::read_file(target)));
    }
    std::vector<std::string> known = c.planted;
    known.push_back("notes.txt");
    EXPECT_EQ(leftovers(dir, known), std::vector<std::string>{});
    // Closed only after the leftovers were compared, so the lock covered the whole replacement.
    if (live_writer >= 0) ::close(live_writer);
    live_writer = -1;
  }
}

// The bounded readers: up to the bound is read whole, one byte over is refused by its size, the
// head reader takes the start of any regular file, and what is not a regular file is named so.
// (The special files themselves, FIFOs and devices, are in tests/odd_files_test.cpp.)
TEST(ReadRegularFile, BoundsAndKinds) {
  test::TempDir tmp;
  const fs::path file = tmp / "f", folder = tmp / "folder", missing = tmp / "missing";
  test::write_file(file, "0123456789");
  fs::create_directories(folder);
  // `got` is filled while the table is built, so all these reads see the ten-byte file; the larger
  // content is written only afterwards.
  struct Case {
    const char* what;
    Result<std::string> got;
    std::string want;  // the bytes, or "error: " and the error
  } cases[] = {
      {"under the bound", read_regular_file(file, 11), "0123456789"},
      {"exactly the bound", read_regular_file(file, 10), "0123456789"},
      {"one byte over", read_regular_file(file, 9),
       "error: " + file.string() + ": larger than 9 bytes"},
      {"a bound of nothing", read_regular_file(file, 0),
       "error: " + file.string() + ": larger than 0 bytes"},
      {"the head of a longer file", read_regular_file_head(file, 4), "0123"},
      {"the head of a shorter file", read_regular_file_head(file, 100), "0123456789"},
      {"a folder", read_regular_file(folder, 100),
       "error: " + folder.string() + ": Is a directory"},
      {"nothing there", read_regular_file(missing, 100),
       "error: " + missing.string() + ": No such file or directory"},
      {"read_file: whole", read_file(file), "0123456789"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got ? *c.got : "error: " + c.got.error(), c.want);
  }
  // 3 << 20 is 3145728 bytes, over each of the three bounds that follow. They check how the limit
  // is worded: 2097152 is a whole number of MiB and 65536 of KiB, while 3073 is one more than 3
  // KiB and so stays in bytes.
  test::write_file(file, std::string(3 << 20, 'x'));
  EXPECT_EQ(read_regular_file(file, 2 << 20).error(), file.string() + ": larger than 2 MiB");
  EXPECT_EQ(read_regular_file(file, 3 * 1024 + 1).error(),
            file.string() + ": larger than 3073 bytes");
  EXPECT_EQ(read_regular_file(file, 64 * 1024).error(), file.string() + ": larger than 64 KiB");

  // The open's own failure is told apart from a refusal.
  int open_errno = -1;
  EXPECT_FALSE(open_regular_file(missing, &open_errno));
  EXPECT_EQ(open_errno, ENOENT);
  EXPECT_FALSE(open_regular_file(folder, &open_errno));
  // The folder is refused although the open itself did not fail, hence 0 and not EISDIR.
  EXPECT_EQ(open_errno, 0);
  auto opened = open_regular_file(file, &open_errno);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size(), 3u << 20);
}

// Every file below `dir` with its contents ("" for a folder), links as "-> target".
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  // The default iterator options do not descend into linked folders, so a loop of links cannot
  // trap the walk. The map sorts by relative path, which makes two snapshots comparable whatever
  // the directory order.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = fs::relative(it->path(), dir).string();
    // Asked first because is_regular_file follows links: a link to a file would otherwise be
    // recorded as that file's contents.
    if (it->is_symlink())
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      out[rel] = test::read_file(it->path());
    else
      out[rel] = "";
  }
  return out;
}

// The one removal routine: whatever link sits where (a folder's, a file's, one that loops, one
// swapped in while it runs), the link goes and what it points to stays whole.
TEST(RemoveTree, NeverReachesThroughALink) {
  test::TempDir tmp;
  const fs::path outside = tmp / "outside";
  const fs::path top = tmp / "top";
  test::write_file(outside / "keep.txt", "keep");
  test::write_file(outside / "sub/deep.txt", "deep");
  // The state to compare with after every case: a removal that went through a link would change
  // it.
  const auto whole = snapshot(outside);
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::function<bool(const fs::path&)> may_remove = {};
  } cases[] = {
      {"a link to a folder, at the top", [&] { fs::create_directory_symlink(outside, top); }},
      {"a link to a file, at the top", [&] { fs::create_symlink(outside / "keep.txt", top); }},
      {"a link to itself, at the top", [&] { fs::create_symlink(top, top); }},
      {"a link to nothing, at the top", [&] { fs::create_symlink(tmp / "nothing", top); }},
      {"links of every kind inside",
       [&] {
         test::write_file(top / "a/file.bin", "a");
         fs::create_directory_symlink(outside, top / "a/to-folder");
         fs::create_directory_symlink(outside / "sub", top / "to-sub");
         fs::create_symlink(outside / "keep.txt", top / "a/to-file");
         fs::create_symlink(top / "a/loop", top / "a/loop");
         fs::create_symlink(top / "ping", top / "pong");
         fs::create_symlink(top / "pong", top / "ping");
         fs::create_directory_symlink(top, top / "a/to-top");
         ASSERT_EQ(::mkfifo((top / "fifo").c_str(), 0644), 0);
       }},
      {"a folder swapped for a link to outside while the removal runs",
       [&] {
         test::write_file(top / "x/one.bin", "1");
         test::write_file(top / "y/two.bin", "2");
       },
       [&, swapped = false](const fs::path& next) mutable {
         // Swaps once, at the first file asked about. If that is top/x/one.bin, the parent is "x",
         // so "y" is moved away and a link to the outside folder takes its name; if y comes first,
         // x is swapped. The case thus works in either directory order.
         if (!swapped) {
           // The other folder, not reached yet, becomes a link to the outside folder.
           const fs::path other = top / (next.parent_path().filename() == "x" ? "y" : "x");
           fs::rename(other, tmp / "moved");
           fs::create_directory_symlink(outside, other);
           swapped = true;
         }
         return true;
       }},
      {"a tree deeper than the descriptors it holds", [&] { test::make_deep(top, 150); }},
      {"a tree deeper than the longest path", [&] { test::make_deep(top, 2100); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    auto r = remove_tree(top, c.may_remove);
    EXPECT_TRUE(r) << r.error();
    // lstat looks at the link itself. A test that follows links would call a dangling or looping
    // link absent even if it had been left behind.
    struct stat st;
    EXPECT_NE(::lstat(top.c_str(), &st), 0) << "removed, link and all";
    EXPECT_EQ(snapshot(outside), whole);
    // The swapped folder was moved beside `top`, out of the removal's reach, so it is cleared
    // here.
    if (fs::exists(tmp / "moved")) fs::remove_all(tmp / "moved");
  }
  EXPECT_TRUE(remove_tree(tmp / "nothing-there")) << "nothing to remove is no failure";
}

TEST(RemoveTree, StopsWhenAskedAndReportsWhatItCannotRemove) {
  test::TempDir tmp;
  for (int i = 0; i < 4; ++i) test::write_file(tmp / "top" / ("f" + std::to_string(i)), "x");
  int asked = 0;
  // The first two questions get true and the third false, so two of the four files remain. The
  // stop still counts as success.
  EXPECT_TRUE(remove_tree(tmp / "top", [&](const fs::path&) { return ++asked <= 2; }));
  EXPECT_EQ(leftovers(tmp / "top", {}).size(), 2u) << "two removed, then stopped as an interruption would";

  // A file in place of a folder of the path: the system's reason with the path.
  test::write_file(tmp / "file", "x");
  // Only a missing path counts as nothing to remove; a path that runs through a file is a failure.
  auto r = remove_tree(tmp / "file/below");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (tmp / "file/below").string() + ": Not a directory");
  EXPECT_EQ(r.code(), Code::file);

  // A read-only folder inside: what can go goes, the rest is named, and the check said so first.
  test::write_file(tmp / "ro/locked/kept.bin", "x");
  test::write_file(tmp / "ro/free.bin", "x");
  // Without the write bit the folder can still be listed and entered, but nothing in it can be
  // unlinked.
  fs::permissions(tmp / "ro/locked", fs::perms::owner_read | fs::perms::owner_exec);
  {
    test::FilePermissionsApply as_a_user;
    // Where permission bits are not enforced, as for root, the refusals below would not happen, so
    // they are skipped.
    if (as_a_user.in_force()) {
      auto check = check_removable(tmp / "ro");
      ASSERT_FALSE(check);
      EXPECT_EQ(check.error(), (tmp / "ro/locked").string() + ": Permission denied");
      EXPECT_TRUE(fs::exists(tmp / "ro/free.bin")) << "the check removes nothing";
      auto removed = remove_tree(tmp / "ro");
      ASSERT_FALSE(removed);
      // The check names the folder that lacks the write bit, while the removal names the file it
      // could not unlink.
      EXPECT_EQ(removed.error(), (tmp / "ro/locked/kept.bin").string() + ": Permission denied");
      EXPECT_FALSE(fs::exists(tmp / "ro/free.bin"));
    }
  }
  // With the write bit back, both calls succeed whether or not the block above ran.
  fs::permissions(tmp / "ro/locked", fs::perms::owner_all);
  EXPECT_TRUE(check_removable(tmp / "ro"));
  EXPECT_TRUE(remove_tree(tmp / "ro"));
}

TEST(WalkAll, AFolderItCannotListFailsTheWalk) {
  test::TempDir tmp;
  test::write_file(tmp / "top/a.bin", "a");
  test::write_file(tmp / "top/sub/b.bin", "b");
  // If links were followed, b.bin would appear a second time under link/ and the count would be 3
  // instead of 2.
  fs::create_directory_symlink(tmp / "top/sub", tmp / "top/link");
  auto all = walk_all(tmp / "top");
  ASSERT_TRUE(all) << all.error();
  auto plain = walk(tmp / "top");
  // Neither walk promises an order, so both lists are sorted before they are compared.
  std::sort(plain.begin(), plain.end());
  std::sort(all->begin(), all->end());
  EXPECT_EQ(*all, plain) << "links are not followed, as in walk";
  EXPECT_EQ(all->size(), 2u);

  test::make_deep(tmp / "top/sub", 2100);
  auto deep = walk_all(tmp / "top");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.code(), Code::file);
  // The path in front of the reason is thousands of characters long, so only the ending is
  // compared and the failure message is cut to 200.
  EXPECT_TRUE(deep.error().ends_with(": File name too long")) << deep.error().substr(0, 200);
  // The tree whose listing just failed can still be removed, since removal opens each folder
  // relative to its parent instead of by its full path.
  EXPECT_TRUE(remove_tree(tmp / "top"));
}

}  // namespace
}  // namespace tor::platform
