/*
 * Opens the lock file in the data folder and asks flock for it without waiting. The open
 * descriptor is the lock: it passes along by move, and closing it lets the next taker in.
 */
#include "setup/build_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/text.hpp"
#include "settings/locations.hpp"

namespace tor::setup {

namespace fs = std::filesystem;

Result<BuildLock> BuildLock::take(const platform::Host& host) {
  fs::path data = settings::data_root(host);
  std::error_code ec;
  fs::create_directories(data, ec);
  if (ec) return err(path_error(data, ec));
  fs::path file = settings::prepare_lock_path(host);
  // Close-on-exec: no job inherits it, so none outlives the launcher holding it.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return err(path_error(file, errno));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once, because close() below may overwrite errno.
    int e = errno;
    if (e == EINTR) continue;
    ::close(fd);
    if (e == EWOULDBLOCK) return err(Code::job_running, kBuildBusyText);
    return err(path_error(file, e));
  }
  return BuildLock(fd);
}

BuildLock& BuildLock::operator=(BuildLock&& other) noexcept {
  if (this != &other) {
    // Gives up the lock held so far before adopting the other; the source is set to -1 so that
    // only one object closes the descriptor.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

BuildLock::~BuildLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tor::setup
