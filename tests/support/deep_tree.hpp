#pragma once
// A chain of `levels` folders named "d" below `top` with the file "deep.bin" at the bottom, made
// relative to each folder's descriptor, so it may reach past the longest path the system takes
// (2,100 levels do on every system). Remove it with platform::remove_tree, which needs no paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace tor::test {

inline void make_deep(const std::filesystem::path& top, int levels) {
  std::filesystem::create_directories(top);
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < levels; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  int f = ::openat(fd, "deep.bin", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::write(f, "x", 1), 1);
  ::close(f);
  ::close(fd);
}

}  // namespace tor::test
