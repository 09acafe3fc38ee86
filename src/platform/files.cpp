#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/text.hpp"

namespace tor::platform {

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

std::string size_text(uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

Error too_large(const fs::path& p, uint64_t max_bytes) {
  return err(Code::too_large, path_text(p) + ": larger than " + size_text(max_bytes),
             {{"path", path_text(p)}, {"limit", std::to_string(max_bytes)}});
}

// Appends to `out` until the end of the file or until `out` holds `until` bytes.
Result<void> read_into(const fs::path& p, int fd, std::string& out, uint64_t until) {
  char buf[65536];
  while (out.size() < until) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, until - out.size()));
    ssize_t n = ::read(fd, buf, want);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return file_error(p, errno);
    }
  }
  return {};
}

}  // namespace

Result<RegularFile> open_regular_file(const fs::path& p, int* open_errno) {
  if (open_errno) *open_errno = 0;
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer, for ever. It changes nothing for
  // a regular file, the only kind read afterwards.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (open_errno) *open_errno = errno;
    return file_error(p, errno);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return file_error(p, e);
  }
  RegularFile f(fd, st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0);
  // A folder gets the system's own word for it, the one a read of it would give.
  if (S_ISDIR(st.st_mode)) return file_error(p, EISDIR);
  if (!S_ISREG(st.st_mode))
    return err(Code::not_a_file, path_text(p) + ": not a regular file", {{"path", path_text(p)}});
  return f;
}

Result<std::string> read_regular_file(const fs::path& p, uint64_t max_bytes) {
  auto f = open_regular_file(p);
  if (!f) return f.failure();
  if (f->size() > max_bytes) return too_large(p, max_bytes);
  std::string out;
  out.reserve(static_cast<size_t>(f->size()));
  // One byte over the bound tells a file that grew past it since it was opened.
  const uint64_t until = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
  if (auto s = read_into(p, f->fd(), out, until); !s) return s.failure();
  if (out.size() > max_bytes) return too_large(p, max_bytes);
  return out;
}

Result<std::string> read_regular_file_head(const fs::path& p, uint64_t max_bytes) {
  auto f = open_regular_file(p);
  if (!f) return f.failure();
  std::string out;
  out.reserve(static_cast<size_t>(std::min(f->size(), max_bytes)));
  if (auto s = read_into(p, f->fd(), out, max_bytes); !s) return s.failure();
  return out;
}

Result<std::string> read_file(const fs::path& p) {
  return read_regular_file(p, UINT64_MAX);
}

int write_new_file(const fs::path& path, std::string_view bytes, WriteOptions o) {
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (o.no_follow ? O_NOFOLLOW : 0) |
              (o.exclusive ? O_EXCL : 0);
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return errno;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return e;
    }
    done += static_cast<size_t>(n);
  }
  if (o.sync && ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return e;
  }
  return ::close(fd) == 0 ? 0 : errno;
}

Result<void> write_synced(const fs::path& path, std::string_view bytes) {
  // On disk before any rename: after a power cut the file is the old or the new one, not empty.
  if (int e = write_new_file(path, bytes, {.sync = true})) return file_error_bare(path, e);
  return {};
}

Result<void> replace_file(const fs::path& target, std::string_view bytes, const fs::path& tmp) {
  if (auto s = write_synced(tmp, bytes); !s) return s;
  if (::rename(tmp.c_str(), target.c_str()) != 0) return file_error_bare(target, errno);
  return {};
}

namespace {

constexpr std::string_view kTmpMark = ".tmp-";
constexpr size_t kTmpSuffix = 10;

// A writer holds an exclusive lock on its temporary from just after creating it until the rename,
// so a temporary whose lock can be taken has no writer any more: its writer was killed (the lock
// went with its process) and, since the names are unique, nothing would ever replace it. The lock
// is per open file, so it tells another thread of this process apart as well as another process.
void remove_stale_temporaries(const fs::path& target) {
  const std::string prefix = target.filename().native() + std::string(kTmpMark);
  std::error_code ec;
  fs::directory_iterator it(target.has_parent_path() ? target.parent_path() : ".", ec), end;
  std::vector<fs::path> found;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.size() == prefix.size() + kTmpSuffix && name.starts_with(prefix))
      found.push_back(it->path());
  }
  const auto now = std::chrono::system_clock::now();
  for (const auto& p : found) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      // Unlinked while locked, so a writer that locks it after this sees it is gone and starts
      // again. Where the file system keeps no locks, only age tells: a write under way is seconds
      // old, never minutes.
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0 ||
          (errno != EWOULDBLOCK &&
           now - std::chrono::system_clock::from_time_t(st.st_mtime) > std::chrono::minutes(10)))
        ::unlink(p.c_str());
    }
    ::close(fd);
  }
}

// Writes the bytes into the new file `tmp` (created exclusively, locked, flushed to disk) and
// hands its descriptor, which holds the lock, to the caller in `fd_out`. 0 or the errno; EEXIST
// with no descriptor when the name is taken or the file was swept before this writer locked it
// (the caller picks another name).
int write_locked_temporary(const fs::path& tmp, std::string_view bytes, int& fd_out) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  // A sweep that got to it between its creation and the lock holds the lock or has unlinked it:
  // it is the sweep's to remove. (A file system without locks: written unlocked, as it must be.)
  struct stat st;
  if ((::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) || ::fstat(fd, &st) != 0 ||
      st.st_nlink == 0) {
    ::close(fd);
    return EEXIST;
  }
  fd_out = fd;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

Result<void> replace_file(const fs::path& target, std::string_view bytes) {
  remove_stale_temporaries(target);
  // A name no one else holds, created exclusively: a link planted under a predictable name is
  // never written through, and two writers of one file never share a temporary.
  thread_local std::mt19937_64 rng(std::random_device{}());
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path tmp = target;
    tmp += kTmpMark;
    for (size_t i = 0; i < kTmpSuffix; ++i) tmp += kChars[rng() % (sizeof kChars - 1)];
    int fd = -1;
    int e = write_locked_temporary(tmp, bytes, fd);
    if (e == EEXIST && fd < 0) continue;
    // Renamed while still locked: a sweep never sees this temporary without its lock.
    if (e == 0 && ::rename(tmp.c_str(), target.c_str()) == 0) {
      ::close(fd);  // written and flushed before the rename: nothing is left to fail here
      return {};
    }
    if (e == 0) e = errno;
    ::unlink(tmp.c_str());
    if (fd >= 0) ::close(fd);
    return file_error_bare(target, e);
  }
  return file_error_bare(target, EEXIST);
}

uint64_t mtime(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mtime > 0 ? static_cast<uint64_t>(st.st_mtime) : 0;
}

bool is_file(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool present(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

namespace {
void walk_into(const fs::path& dir, const std::string& rel,
               std::vector<std::pair<std::string, fs::path>>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& full = it->path();
    std::string name = full.filename().native();
    std::string r = rel.empty() ? name : rel + "/" + name;
    std::error_code sec;
    auto st = it->symlink_status(sec);
    if (sec) continue;
    if (fs::is_directory(st)) {
      walk_into(full, r, out);
    } else if (fs::is_regular_file(st)) {
      out.emplace_back(r, full);
    }
  }
}
}  // namespace

std::vector<std::pair<std::string, fs::path>> walk(const fs::path& root) {
  std::vector<std::pair<std::string, fs::path>> out;
  walk_into(root, "", out);
  return out;
}

namespace {
Result<void> walk_all_into(const fs::path& dir, const std::string& rel,
                           std::vector<std::pair<std::string, fs::path>>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return file_error(dir, ec);
  for (; it != end; it.increment(ec)) {
    const fs::path& full = it->path();
    std::string name = full.filename().native();
    std::string r = rel.empty() ? name : rel + "/" + name;
    std::error_code sec;
    auto st = it->symlink_status(sec);
    if (sec) return file_error(full, sec);
    if (fs::is_directory(st)) {
      if (auto w = walk_all_into(full, r, out); !w) return w;
    } else if (fs::is_regular_file(st)) {
      out.emplace_back(r, full);
    }
  }
  if (ec) return file_error(dir, ec);
  return {};
}
}  // namespace

Result<std::vector<std::pair<std::string, fs::path>>> walk_all(const fs::path& root) {
  std::vector<std::pair<std::string, fs::path>> out;
  if (auto w = walk_all_into(root, "", out); !w) return w.failure();
  return out;
}

namespace {

// One pass over a folder tree through descriptors, never through a link: removing it, or only
// checking that it could be removed.
class TreePass {
 public:
  TreePass(bool remove, const std::function<bool(const fs::path&)>* may_remove)
      : remove_(remove), may_remove_(may_remove) {}
  bool stopped() const { return stopped_; }

  // Empties (or checks) the folder open as `fd`, whose path for messages is `where`; answers the
  // folder's descriptor afterwards, or -1 when it could not be found again (see below).
  int folder(int fd, const fs::path& where, int depth) {
    if (!remove_ && ::faccessat(fd, ".", R_OK | W_OK | X_OK, AT_EACCESS) != 0) {
      fail(where, errno);
      return fd;
    }
    std::vector<std::string> names;
    if (!list(fd, where, names)) return fd;
    for (const auto& name : names) {
      if (stopped_) break;
      const fs::path path = where / name;
      struct stat st;
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) fail(path, errno);
        continue;
      }
      if (!S_ISDIR(st.st_mode)) {
        if (remove_) unlink_entry(fd, name, path);
        continue;
      }
      int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        // A link or a file swapped in for the folder since it was looked at: removed as it is.
        if (errno == ELOOP || errno == ENOTDIR) {
          if (remove_) unlink_entry(fd, name, path);
        } else if (errno != ENOENT) {
          fail(path, errno);
        }
        continue;
      }
      // A tree deeper than a process may hold descriptors for: from this depth on, a folder's
      // descriptor is given up while its subfolder is worked on, and found again through the
      // subfolder's ".." afterwards, checked to be the very same folder.
      const bool release = depth >= kHeldLevels;
      struct stat self {};
      if (release) {
        if (::fstat(fd, &self) != 0) {
          fail(where, errno);
          ::close(child);
          return fd;
        }
        ::close(fd);
        fd = -1;
      }
      child = folder(child, path, depth + 1);
      if (release) {
        if (child >= 0) {
          fd = ::openat(child, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          struct stat back;
          if (fd >= 0 && (::fstat(fd, &back) != 0 || back.st_dev != self.st_dev ||
                          back.st_ino != self.st_ino)) {
            ::close(fd);
            fd = -1;
          }
        }
        if (fd < 0) {
          if (child >= 0) ::close(child);
          fail_moved(where);
          return -1;
        }
      }
      if (child >= 0) ::close(child);
      if (remove_ && !stopped_ && ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 &&
          errno != ENOENT)
        fail(path, errno);
    }
    return fd;
  }

  Result<void> outcome() const {
    if (failed_) return first_;
    return {};
  }
  void fail(const fs::path& p, int e) {
    if (failed_) return;
    failed_ = true;
    first_ = file_error(p, e);
  }

 private:
  static constexpr int kHeldLevels = 64;

  bool list(int fd, const fs::path& where, std::vector<std::string>& names) {
    int own = ::dup(fd);
    DIR* d = own >= 0 ? ::fdopendir(own) : nullptr;
    if (!d) {
      fail(where, errno);
      if (own >= 0) ::close(own);
      return false;
    }
    ::rewinddir(d);
    for (;;) {
      errno = 0;
      struct dirent* e = ::readdir(d);
      if (!e) break;
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    const int e = errno;
    ::closedir(d);
    if (e != 0) fail(where, e);
    return e == 0;
  }

  void unlink_entry(int fd, const std::string& name, const fs::path& path) {
    if (may_remove_ && *may_remove_ && !(*may_remove_)(path)) {
      stopped_ = true;
      return;
    }
    if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) fail(path, errno);
  }

  void fail_moved(const fs::path& p) {
    if (failed_) return;
    failed_ = true;
    first_ = file_error_as(path_text(p) + ": moved while it was being removed", p,
                           "moved while it was being removed");
  }

  bool remove_;
  const std::function<bool(const fs::path&)>* may_remove_;
  bool failed_ = false;
  bool stopped_ = false;
  Error first_;
};

Result<void> tree_pass(const fs::path& p, bool remove,
                       const std::function<bool(const fs::path&)>* may_remove) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return file_error(p, errno);
  }
  TreePass pass(remove, may_remove);
  auto unlink_top = [&] {
    if (!remove || (may_remove && *may_remove && !(*may_remove)(p))) return;
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) pass.fail(p, errno);
  };
  if (!S_ISDIR(st.st_mode)) {
    unlink_top();
    return pass.outcome();
  }
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {
      unlink_top();
    } else if (errno != ENOENT) {
      pass.fail(p, errno);
    }
    return pass.outcome();
  }
  fd = pass.folder(fd, p, 0);
  if (fd >= 0) ::close(fd);
  // By its path, which a link swapped in meanwhile would make fail (a link is not a folder).
  if (remove && !pass.stopped() && ::rmdir(p.c_str()) != 0 && errno != ENOENT)
    pass.fail(p, errno);
  return pass.outcome();
}

}  // namespace

Result<void> remove_tree(const fs::path& p,
                         const std::function<bool(const fs::path&)>& may_remove) {
  return tree_pass(p, true, &may_remove);
}

Result<void> check_removable(const fs::path& p) {
  return tree_pass(p, false, nullptr);
}

}  // namespace tor::platform
