// The file-touching wrappers around the pure codecs: reading whole files with a size bound and
// positioned reads of disc images. (The ZIP files have their own, zipfile_io.cpp.)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/text.hpp"
#include "formats/bytes.hpp"
#include "formats/base64.hpp"
#include "formats/disc.hpp"
#include "formats/psf.hpp"

namespace tor::formats {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports close's errno (0 on success).
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Why reading failed: the errno of the failing call, or kTooLarge when the file holds more than
// `limit` bytes.
constexpr int kTooLarge = -1;

int read_file(const std::filesystem::path& path, uint64_t limit, std::string& out) {
  // Without blocking, and a regular file only: a FIFO would wait for a writer for ever, a device
  // such as /dev/zero would never end.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return errno;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) > limit) return kTooLarge;
  out.clear();
  // One spare byte, so the read that finds the end needs no reallocation.
  const size_t expected = (st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0) + 1;
  bytes::reserve_large(out, expected);
  out.resize(expected);
  size_t have = 0;
  for (;;) {
    // The file may have changed since fstat: keep reading to its real end, within the limit.
    if (have == out.size()) {
      if (have > limit) return kTooLarge;
      out.resize(have + std::min<uint64_t>(limit - have + 1, 1u << 16));
    }
    ssize_t n = ::read(fd.get(), out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  out.resize(have);
  return have > limit ? kTooLarge : 0;
}

}  // namespace

std::optional<std::map<std::string, std::string>> read_sfo(const std::filesystem::path& path) {
  std::string bytes;
  // PARAM.SFO files are a few KiB; the bound only guards against being pointed at a huge file.
  if (read_file(path, 64u << 20, bytes) != 0) return std::nullopt;
  return psf_map(bytes);
}

std::optional<std::string> data_url(const std::filesystem::path& path,
                                    std::string_view media_type) {
  std::string bytes;
  if (read_file(path, UINT64_MAX - 1, bytes) != 0) return std::nullopt;
  return data_url_from_bytes(bytes, media_type);
}

Result<FileSource> FileSource::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(errno_text(errno));
  return FileSource(fd);
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> FileSource::read_exact_at(uint64_t offset, size_t len) const {
  // Check the length first so a bogus extent never turns into a large allocation.
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (offset > size || len > size - offset) return std::nullopt;
  std::string out(len, '\0');
  size_t have = 0;
  while (have < len) {
    ssize_t n = ::pread(fd_, out.data() + have, len - have, static_cast<off_t>(offset + have));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    have += static_cast<size_t>(n);
  }
  return out;
}

}  // namespace tor::formats
