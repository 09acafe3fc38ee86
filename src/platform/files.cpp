#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>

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

// Temporaries of `target` left by a writer that was killed: their names are unique, so nothing
// would ever replace them. A write still under way is seconds old, never minutes.
void remove_stale_temporaries(const fs::path& target) {
  const std::string prefix = target.filename().native() + std::string(kTmpMark);
  const auto now = std::chrono::system_clock::now();
  std::error_code ec;
  fs::directory_iterator it(target.has_parent_path() ? target.parent_path() : ".", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.size() != prefix.size() + kTmpSuffix || !name.starts_with(prefix)) continue;
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - std::chrono::system_clock::from_time_t(st.st_mtime) > std::chrono::minutes(10))
      ::unlink(it->path().c_str());
  }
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
    int e = write_new_file(tmp, bytes, {.sync = true, .exclusive = true});
    if (e == EEXIST) continue;
    if (e == 0 && ::rename(tmp.c_str(), target.c_str()) == 0) return {};
    if (e == 0) e = errno;
    ::unlink(tmp.c_str());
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

}  // namespace tor::platform
