/*
 * Checks path_kind, which sorts a path into file, folder, other or missing, and the path_kinds
 * command that answers for a list of paths. Tree lays out one temporary folder with a socket, a
 * pipe, links and a link loop. The first test asks about each path directly, on a second thread
 * with a time limit; the second sends lists through both shells' dispatchers and checks order,
 * size limit and malformed arguments.
 */
#include "host/path_kinds.hpp"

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

#include "app/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace tor::host {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A listening Unix socket at `path`; closed (the name stays) when the test ends.
struct Socket {
  int fd = -1;
  explicit Socket(const fs::path& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = path.string();
    // sun_path is a small fixed array, hence the one-letter socket name. EXPECT does not stop the
    // constructor, so the min below keeps the copy inside the array even when the path is too
    // long.
    EXPECT_LT(p.size(), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, p.c_str(), std::min(p.size() + 1, sizeof(addr.sun_path)));
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << std::strerror(errno);
  }
  ~Socket() { ::close(fd); }
};

struct Tree {
  // Members are built in this order and destroyed in reverse: the folder must exist before the
  // socket is bound in it, and the socket is closed before the folder goes.
  TempDir dir;
  std::string base = dir.path().string();
  Socket sock{dir / "s"};
  Tree() {
    test::write_file(dir / "lut.png", "png");
    fs::create_directory(dir / "lib");
    fs::create_symlink(dir / "lut.png", dir / "to-lut");
    fs::create_symlink(dir / "lib", dir / "to-lib");
    fs::create_symlink(dir / "gone.png", dir / "dangling");
    fs::create_symlink(dir / "loop-b", dir / "loop-a");
    fs::create_symlink(dir / "loop-a", dir / "loop-b");
    EXPECT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  }
};

TEST(PathKinds, EachPathIsTypedFromItsMetadata) {
  Tree t;
  const std::string& b = t.base;
  // In the last row the length 7 keeps the NUL: 4 bytes of /lib, the NUL and 2 of /x. /lib exists,
  // so a path cut at the NUL would wrongly come out as a folder.
  struct Case {
    std::string path;
    PathKind kind;
  } cases[] = {
      {b + "/lut.png", PathKind::file},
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
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto kinds = run.get();
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(kind_text(kinds[i]), std::string(kind_text(cases[i].kind))) << cases[i].path;
}

TEST(PathKinds, BothShellsAnswerTheCommandInTheOrderAsked) {
  Tree t;
  app::AppState state;
  platform::Host host;
  host.env["HOME"] = t.base;
  for (bool browser : {false, true}) {
    SCOPED_TRACE(browser ? "browser" : "window");
    app::Dispatcher d(app::Context{host, state, nullptr, browser});
    auto kinds = d.call("path_kinds", json{{"paths", {t.base + "/gone.png", t.base + "/lut.png", "",
                                                      t.base + "/lib", t.base + "/pipe"}}});
    ASSERT_TRUE(kinds) << kinds.error();
    // The empty path still takes its place, so answers match questions by position.
    EXPECT_EQ(*kinds, json({"missing", "file", "missing", "folder", "other"}));
    auto none = d.call("path_kinds", json{{"paths", json::array()}});
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, json::array());

    // A bounded question: the page asks about a few settings, never a whole tree.
    std::vector<std::string> many(kMaxPathKinds + 1, t.base);
    // With a limit of 64, the list of 65 is refused whole; dropping one entry gives the largest
    // list accepted.
    auto refused = d.call("path_kinds", json{{"paths", many}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "path_kinds: at most 64 paths at a time");
    many.pop_back();
    EXPECT_TRUE(d.call("path_kinds", json{{"paths", many}}));
    // A missing key, null, a plain string and a list holding a number are each refused with an
    // error naming paths.
    for (const json& bad : {json::object(), json{{"paths", nullptr}}, json{{"paths", "/x"}},
                            json{{"paths", {1}}}}) {
      auto r = d.call("path_kinds", bad);
      ASSERT_FALSE(r) << bad.dump();
      EXPECT_NE(r.error().find("paths"), std::string::npos) << r.error();
    }
  }
}

}  // namespace
}  // namespace tor::host
