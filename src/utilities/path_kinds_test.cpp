/*
 * Checks path_kind against a tree of files, links, a FIFO and a socket, together with paths that
 * lead nowhere or are not absolute. One table pairs each path with its expected kind, and the
 * calls run on a second thread so that a blocked open shows up as a timeout.
 */
#include "utilities/path_kinds.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>

#include "support/temp_dir.hpp"
#include "support/host_trees.hpp"

namespace tor::utilities {
namespace {

using fixtures::Socket;
using fixtures::Tree;

namespace fs = std::filesystem;
using test::TempDir;

TEST(PathKinds, EachPathIsTypedFromItsMetadata) {
  Tree t;
  const std::string& b = t.base;
  // P is no hexadecimal digit, so the \x89 escape ends before it and the string is exactly eight
  // bytes long.
  const std::string png_signature = "\x89PNG\r\n\x1a\n";
  test::write_file(t.dir / "real.png", png_signature + "IHDR");
  test::write_file(t.dir / "picture", png_signature);    // the content counts, not the name
  // Seven matching bytes are one too few: the read returns 7 instead of 8, so this stays a plain
  // file.
  test::write_file(t.dir / "short.png", png_signature.substr(0, 7));
  fs::create_symlink(t.dir / "real.png", t.dir / "to-real");
  // The case with a NUL byte passes its length, 7, because a string built from the bare literal
  // would stop at "/lib" and name a real folder.
  struct Case {
    std::string path;
    PathKind kind;
  } cases[] = {
      {b + "/lut.png", PathKind::file},  // named .png, but no picture
      {b + "/real.png", PathKind::png},
      {b + "/picture", PathKind::png},
      {b + "/short.png", PathKind::file},
      {b + "/to-real", PathKind::png},
      {b + "/lib", PathKind::folder},
      {b + "/lib/", PathKind::folder},
      {b + "/to-lut", PathKind::file},
      {b + "/to-lib", PathKind::folder},
      {b + "/pipe", PathKind::other},
      {b + "/s", PathKind::other},
      {b + "/gone.png", PathKind::missing},
      {b + "/dangling", PathKind::missing},
      {b + "/loop-a", PathKind::missing},
      {b + "/lut.png/inside", PathKind::missing},  // a file is not a folder
      {"lut.png", PathKind::missing},              // relative: nothing the launcher can vouch for
      {"./lib", PathKind::missing},
      {"~/lut.png", PathKind::missing},
      {"", PathKind::missing},
      {b + std::string("/lib\0/x", 7), PathKind::missing},
  };
  // The FIFO has no writer: opening it would hang the test.
  auto run = std::async(std::launch::async, [&] {
    std::vector<PathKind> out;
    for (const auto& c : cases) out.push_back(path_kind(c.path));
    return out;
  });
  // Must stop the test on a timeout: get() below would otherwise wait for the calls without limit.
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto kinds = run.get();
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(kind_text(kinds[i]), std::string(kind_text(cases[i].kind))) << cases[i].path;
}

}  // namespace
}  // namespace tor::utilities
