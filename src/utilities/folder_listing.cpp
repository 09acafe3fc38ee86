/*
 * Lists one absolute folder for a file chooser. list_folder checks the path as text, then its
 * type, and only then opens it; each entry is typed with fstatat relative to the open folder, and
 * links get a second look at their target. Entries are collected up to a limit and sorted at the
 * end, while a failure on the folder itself returns an error instead of a partial list.
 */
#include "utilities/folder_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/text.hpp"

namespace tor::utilities {

namespace {

namespace fs = std::filesystem;

// Expects the mode of a link's target, not of the link, which would count as special.
EntryKind kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISREG(mode)) return EntryKind::file;
  return EntryKind::special;
}


}  // namespace

const char* kind_text(EntryKind k) {
  switch (k) {
    case EntryKind::folder:
      return "folder";
    case EntryKind::file:
      return "file";
    case EntryKind::special:
      return "special";
    case EntryKind::broken:
      return "broken";
  }
  return "special";
}

Result<FolderListing> list_folder(const std::string& text) {
  // The system calls below take C strings and would stop at the NUL, so a different folder from
  // the one named would be listed.
  if (text.find('\0') != std::string::npos)
    return err(Code::bad_arguments, "the path holds a NUL byte");
  if (text.empty() || text.front() != '/')
    return err(Code::bad_arguments, lossy_utf8(text) + ": not an absolute path");
  // Works on the text alone: "/a/link/.." becomes "/a" wherever the link leads.
  fs::path folder = fs::path(text).lexically_normal();
  if (folder.has_filename() == false && folder != folder.root_path())
    folder = folder.parent_path();  // "/a/b/" -> "/a/b"

  // The type first, from metadata alone: opening a FIFO for reading would wait for a writer.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return file_error(folder, errno);
  if (!S_ISDIR(st.st_mode))
    return file_error_as(path_text(folder) + ": not a folder", folder, errno_text(ENOTDIR));
  // The path may have changed since the stat, so O_DIRECTORY refuses anything but a folder and
  // O_NONBLOCK avoids waiting.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return file_error(folder, errno);
  // On success the stream owns fd and closedir closes it; only the failure branch closes it by
  // hand.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return file_error(folder, e);
  }

  FolderListing out;
  out.path = path_text(folder);
  if (folder != folder.root_path()) out.parent = path_text(folder.parent_path());
  while (dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    // Tested before adding, so exactly kMaxFolderEntries entries do not count as truncated.
    // Sorting comes later, so which entries a cut list holds depends on the order readdir gives.
    if (out.entries.size() == kMaxFolderEntries) {
      out.truncated = true;
      break;
    }
    FolderEntry e;
    e.exact = valid_utf8(name);
    e.name = e.exact ? std::string(name) : lossy_utf8(name);
    struct stat ls {};
    if (::fstatat(fd, d->d_name, &ls, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (S_ISLNK(ls.st_mode)) {
      e.link = true;
      // Where the link leads, again from metadata only; a loop or a missing target is broken.
      struct stat ts {};
      if (::fstatat(fd, d->d_name, &ts, 0) != 0) {
        e.kind = EntryKind::broken;
      } else {
        e.kind = kind_of(ts.st_mode);
        if (e.kind == EntryKind::file) e.size = static_cast<uint64_t>(ts.st_size);
      }
    } else {
      e.kind = kind_of(ls.st_mode);
      if (e.kind == EntryKind::file) e.size = static_cast<uint64_t>(ls.st_size);
    }
    out.entries.push_back(std::move(e));
  }
  ::closedir(dir);
  std::sort(out.entries.begin(), out.entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return out;
}

}  // namespace tor::utilities
