#pragma once
// Folders with one path of each kind, for the path kinds' and the folder listing's tests and those
// of their commands and page JSON.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace tor::utilities::fixtures {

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
    EXPECT_LT(p.size(), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, p.c_str(), std::min(p.size() + 1, sizeof(addr.sun_path)));
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << std::strerror(errno);
  }
  ~Socket() { ::close(fd); }
};

struct Tree {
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

}  // namespace tor::utilities::fixtures
