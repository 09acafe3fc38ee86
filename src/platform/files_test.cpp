/*
 * Exercises the atomic file replacement and the bounded readers against a real temporary folder.
 * The replacement cases plant a starting state, run one write, then compare the result, the
 * target's content and the names left in the folder. The reader cases compare either the bytes or
 * the error text, so the wording of the errors is part of what is tested.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <thread>

#include "support/temp_dir.hpp"

namespace tor::platform {
namespace {

// Everything in the folder but the target and what the case planted.
std::vector<std::string> leftovers(const fs::path& dir, const std::vector<std::string>& known) {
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
  // 256 KiB, which is 262144 bytes: long enough for a mixed or cut file to be noticed, and far
  // over the 1000 byte limit used further down.
  const std::string big(256 << 10, 'x');
  // True for a full-length file made of one letter from a to h, the letters of the eight writers.
  // A file that starts with c and turns to d halfway has the right size but fails the last test.
  auto whole = [&](const std::string& c) {
    return c.size() == big.size() && c.front() >= 'a' && c.front() < 'a' + 8 &&
           c.find_first_not_of(c.front()) == std::string::npos;
  };
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::function<Result<void>()> write;  // default: one replace with "new"
    std::string error;              // "" for success
    // Left null where the target is a folder and has no bytes to compare.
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
         // The rename puts a plain file at the target, while the planted link and the file it
         // points to stay as they were.
         return c == "new" && !fs::is_symlink(target) && fs::is_symlink(dir / "notes.txt.tmp") &&
                test::read_file(victim) == "precious";
       },
       {"victim", "notes.txt.tmp"}},
      {"eight writers at once leave one whole file",
       [&] { test::write_file(target, "old"); },
       [&] {
         std::vector<std::thread> writers;
         // One slot per thread, so the writers need no lock. A default Result counts as success,
         // which lets the loop below start.
         std::vector<Result<void>> results(8);
         std::atomic<int> running = 8;
         for (size_t i = 0; i < 8; ++i)
           writers.emplace_back([&, i] {
             // A writer stops at its first failure but still lowers the counter, otherwise the
             // reader's loop would not end.
             for (int n = 0; n < 20 && results[i]; ++n)
               results[i] = replace_file(target, std::string(big.size(), static_cast<char>('a' + i)));
             --running;
           });
         // A reader meanwhile sees the old file or one writer's whole file, never a mix.
         Result<void> seen;
         while (running > 0 && seen) {
           std::string c = test::read_file(target);
           if (c != "old" && !whole(c)) seen = err("a torn read of " + std::to_string(c.size()) + " bytes");
         }
         // The reader may leave its loop early on a torn read while writers still run. They use
         // these locals by reference, and destroying a joinable thread ends the process, so join
         // before reading the results or returning.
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
         // The bytes cannot fit under the limit, so the write fails after the temporary was
         // created. replace_file then unlinks it and does not reach the rename.
         test::FileSizeLimit limit(1000);
         return replace_file(target, big);
       },
       "File too large", [](const std::string& c) { return c == "old"; }, {}},
      {"a temporary left by a writer killed long ago is cleared, a fresh one is not",
       [&] {
         // The suffix must be exactly ten characters long: the cleanup skips names of any other
         // length, however old they are.
         test::write_file(dir / "notes.txt.tmp-aaaaaaaaaa", "stale");
         test::write_file(dir / "notes.txt.tmp-bbbbbbbbbb", "another writer's, under way");
         // The first entry leaves the access time alone, the second sets the modification time one
         // hour back, well past the ten minutes the cleanup allows.
         timespec old[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
         ::utimensat(AT_FDCWD, (dir / "notes.txt.tmp-aaaaaaaaaa").c_str(), old, 0);
       },
       nullptr, "", [](const std::string& c) { return c == "new"; }, {"notes.txt.tmp-bbbbbbbbbb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One case turns the target into a folder and others plant files, so the directory is rebuilt
    // to keep them apart.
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
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
    // stray names.
    EXPECT_EQ(leftovers(dir, known), std::vector<std::string>{});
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
  // The reads run while this table is built, before the loop, so they all see the ten-byte file
  // and not the larger one written later.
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
  // At 3 MiB the file is over all three bounds below, which pick the unit of the message: 2 MiB
  // and 64 KiB divide evenly, while 3073 is one more than 3 KiB and stays in bytes.
  test::write_file(file, std::string(3 << 20, 'x'));
  EXPECT_EQ(read_regular_file(file, 2 << 20).error(), file.string() + ": larger than 2 MiB");
  EXPECT_EQ(read_regular_file(file, 3 * 1024 + 1).error(),
            file.string() + ": larger than 3073 bytes");
  EXPECT_EQ(read_regular_file(file, 64 * 1024).error(), file.string() + ": larger than 64 KiB");

  // The open's own failure is told apart from a refusal.
  int open_errno = -1;
  // Starting from -1 shows that the value is really written, also when it is 0.
  EXPECT_FALSE(open_regular_file(missing, &open_errno));
  EXPECT_EQ(open_errno, ENOENT);
  EXPECT_FALSE(open_regular_file(folder, &open_errno));
  // Opening a folder for reading succeeds; it is refused afterwards by its type, so no errno of
  // the open is reported.
  EXPECT_EQ(open_errno, 0);
  auto opened = open_regular_file(file, &open_errno);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size(), 3u << 20);
}

}  // namespace
}  // namespace tor::platform
