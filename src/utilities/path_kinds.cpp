#include "utilities/path_kinds.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace tor::utilities {

namespace {

// The file's content is judged, not its name: a colour table renamed to .png is still no picture.
bool starts_as_png(const std::string& path) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Non-blocking and checked again after opening: the entry may have become a FIFO meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  unsigned char head[sizeof kSignature] = {};
  bool png = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
             ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
             std::memcmp(head, kSignature, sizeof head) == 0;
  ::close(fd);
  return png;
}

}  // namespace

const char* kind_text(PathKind k) {
  switch (k) {
    case PathKind::file:
      return "file";
    case PathKind::png:
      return "png";
    case PathKind::folder:
      return "folder";
    case PathKind::missing:
      return "missing";
    case PathKind::other:
      return "other";
  }
  return "other";
}

PathKind path_kind(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
    return PathKind::missing;
  // stat follows links, so a link answers for what it leads to and a dangling one is missing.
  // Any failure (no such entry, a loop, a folder we may not search) means the game cannot use it
  // either.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return PathKind::missing;
  if (S_ISREG(st.st_mode)) return starts_as_png(path) ? PathKind::png : PathKind::file;
  if (S_ISDIR(st.st_mode)) return PathKind::folder;
  return PathKind::other;
}

}  // namespace tor::utilities
