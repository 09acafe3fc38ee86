#include "utilities/path_kinds.hpp"

#include <sys/stat.h>

namespace tor::utilities {

const char* kind_text(PathKind k) {
  switch (k) {
    case PathKind::file:
      return "file";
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
  if (S_ISREG(st.st_mode)) return PathKind::file;
  if (S_ISDIR(st.st_mode)) return PathKind::folder;
  return PathKind::other;
}

}  // namespace tor::utilities
