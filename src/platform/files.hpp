#pragma once
// File helpers: whole-file reads, atomic replacement, modification times, recursive walks.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace tor::platform {

namespace fs = std::filesystem;

// The small files a player's folders can hold (an input map, a pack's info.txt, a save's icon)
// may be anything: a FIFO, a link to /dev/zero, a device, a file far larger than the record. The
// readers below open without blocking (a FIFO with no writer opens at once), look at what they
// opened, and read only a regular file; anything else is refused at once with one of these
// errors, so a reader never stalls its thread and never fills the memory:
//   "{path}: {system error}"               the open, the metadata or a read failed
//   "{path}: not a regular file"           a FIFO, a device, a socket, a folder
//   "{path}: larger than {limit}"          over the reader's bound ("64 KiB", "1 MiB", "100 bytes")

// A regular file opened for reading as above (closed with the object). `size` is its size when it
// was opened.
class RegularFile {
 public:
  RegularFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  RegularFile(RegularFile&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  ~RegularFile();
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }

 private:
  int fd_;
  uint64_t size_;
};
// `open_errno`, when given, receives the errno of a failed open and 0 otherwise, so a caller can
// tell a file that is not there from one that is refused.
Result<RegularFile> open_regular_file(const fs::path& p, int* open_errno = nullptr);
// The whole file when it is a regular file of at most `max_bytes` (checked on the opened file, and
// again while reading, for a file that grows meanwhile: at most max_bytes + 1 bytes are read).
Result<std::string> read_regular_file(const fs::path& p, uint64_t max_bytes);
// The first `max_bytes` of a regular file of any size, for a reader that needs only its start.
Result<std::string> read_regular_file_head(const fs::path& p, uint64_t max_bytes);
// The whole file, read as read_regular_file without a bound: a regular file ends, a FIFO or a
// device is refused. For the launcher's own files and for files whose size the caller has no
// bound for.
Result<std::string> read_file(const fs::path& p);
struct WriteOptions {
  bool sync = false;       // fsync before closing
  bool no_follow = false;  // refuse to write through a symbolic link in the last component
  bool exclusive = false;  // create a new file only: EEXIST when the name is taken (links too)
};
// Writes a new file (replacing one of that name): 0, or the errno of the first failure.
int write_new_file(const fs::path& path, std::string_view bytes, WriteOptions o = {});
// Writes the whole file (created or truncated) and flushes it to disk; the error is the system's
// text alone.
Result<void> write_synced(const fs::path& path, std::string_view bytes);
// Writes the bytes to `tmp` (replacing it), then renames it over `target`, so a reader sees the
// old or the new file, never a half-written one. On failure the error is the system's text alone
// and `target` is unchanged.
Result<void> replace_file(const fs::path& target, std::string_view bytes, const fs::path& tmp);
// Same, through a new sibling `target` + ".tmp-" and a random suffix, created exclusively (never
// through a file or link already there) and removed again when the write or the rename fails.
// Such siblings whose writer is gone (killed mid-write: each writer locks its temporary until the
// rename) are removed first, however fresh; where the file system keeps no locks, those older
// than ten minutes.
Result<void> replace_file(const fs::path& target, std::string_view bytes);

// Modification time in whole seconds since 1970, following links; 0 when it cannot be read or
// lies before 1970.
uint64_t mtime(const fs::path& p);

// Regular-file test that follows links and treats every failure as "not a file".
bool is_file(const fs::path& p);
bool is_dir(const fs::path& p);
// Metadata can be read (following links).
bool present(const fs::path& p);

// Every regular file below a folder as (relative path with '/' separators, full path), in
// directory order; unreadable folders are skipped.
std::vector<std::pair<std::string, fs::path>> walk(const fs::path& root);
// The same for a caller that must not miss a file (an archive of the folder): a folder below the
// root that cannot be listed, or an entry whose kind cannot be read, fails the walk with
// "{path}: {system error}" (code file). Links are not followed below the root, as in walk.
Result<std::vector<std::pair<std::string, fs::path>>> walk_all(const fs::path& root);

// Removes `p` with everything below it and never through a symbolic link: a link (to a folder, a
// file, nowhere, or round in a loop) is removed as a link, and each folder is opened relative to
// its parent without following links, so a link swapped in for a folder while the removal runs is
// removed too, never entered. The last component of `p` itself is not followed either; the
// folders above it may be links. Nothing at `p` is success. It goes on past what it cannot remove
// and answers the first failure as "{path}: {system error}" (code file). `may_remove`, when given,
// is asked before each file or link is removed; false stops the removal there, as an interruption
// would (what was removed stays removed), and is not a failure.
Result<void> remove_tree(const fs::path& p,
                         const std::function<bool(const fs::path&)>& may_remove = {});
// Whether remove_tree(p) could remove everything: every folder at and below `p` (links not
// followed) can be listed and written by this process. The first one that cannot, as above.
Result<void> check_removable(const fs::path& p);

}  // namespace tor::platform
