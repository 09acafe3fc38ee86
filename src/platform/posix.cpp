#include "platform/posix.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

// The Linux forms on Linux; the plain POSIX ones everywhere else, and in the build that checks
// the macOS branches on Linux (which also poisons the Linux-only names, see linux_only.h).
#if defined(__linux__) && !defined(TOR_APPLE_CHECK)
#define TOR_LINUX_CALLS 1
#else
#define TOR_LINUX_CALLS 0
#endif
#ifdef TOR_APPLE_CHECK
#include <linux_only.h>
#endif

namespace tor::platform {

namespace {

#if !TOR_LINUX_CALLS
bool add_fd_flag(int fd, int flag) {
  int f = ::fcntl(fd, F_GETFD);
  return f >= 0 && ::fcntl(fd, F_SETFD, f | flag) == 0;
}

bool add_status_flag(int fd, int flag) {
  int f = ::fcntl(fd, F_GETFL);
  return f >= 0 && ::fcntl(fd, F_SETFL, f | flag) == 0;
}

// Not atomic with the descriptor's creation: a fork on another thread in between could inherit
// it, which is why spawned children also close what they do not need.
int finish_socket(int fd, bool nonblocking) {
  if (fd < 0) return fd;
  int yes = 1;
  if (!add_fd_flag(fd, FD_CLOEXEC) || (nonblocking && !add_status_flag(fd, O_NONBLOCK)) ||
      ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &yes, sizeof yes) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}
#endif

}  // namespace

int pipe_cloexec(int fds[2]) {
#if TOR_LINUX_CALLS
  return ::pipe2(fds, O_CLOEXEC);
#else
  if (::pipe(fds) != 0) return -1;
  if (add_fd_flag(fds[0], FD_CLOEXEC) && add_fd_flag(fds[1], FD_CLOEXEC)) return 0;
  int e = errno;
  ::close(fds[0]);
  ::close(fds[1]);
  errno = e;
  return -1;
#endif
}

int64_t mtime_ns(const struct stat& st) {
#if defined(__APPLE__) || defined(TOR_APPLE_CHECK)
  const struct timespec& t = st.st_mtimespec;
#else
  const struct timespec& t = st.st_mtim;
#endif
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void close_descriptors_from_3(int keep) {
#if TOR_LINUX_CALLS
  if (keep < 3) {
    if (::close_range(3, ~0U, 0) == 0) return;
  } else {
    unsigned k = static_cast<unsigned>(keep);
    if ((k == 3 || ::close_range(3, k - 1, 0) == 0) && ::close_range(k + 1, ~0U, 0) == 0) return;
  }
  // A kernel without close_range: the loop below.
#endif
  int top = ::getdtablesize();
  for (int fd = 3; fd < top; ++fd)
    if (fd != keep) ::close(fd);
}

int open_socket(int family, int type, bool nonblocking) {
#if TOR_LINUX_CALLS
  return ::socket(family, type | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
#else
  return finish_socket(::socket(family, type, 0), nonblocking);
#endif
}

int accept_nonblocking(int listen_fd) {
#if TOR_LINUX_CALLS
  return ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
#else
  return finish_socket(::accept(listen_fd, nullptr, nullptr), true);
#endif
}

ssize_t send_nosignal(int fd, const void* data, size_t size) {
#if TOR_LINUX_CALLS
  return ::send(fd, data, size, MSG_NOSIGNAL);
#else
  return ::send(fd, data, size, 0);  // the socket carries SO_NOSIGPIPE
#endif
}

void raise_descriptor_limit(uint64_t want) {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  rlim_t target = std::min<rlim_t>(rl.rlim_max, static_cast<rlim_t>(want));
  // macOS refuses a soft limit above its per-process maximum even when the hard limit is
  // "unlimited": step down until one is taken.
  while (target > rl.rlim_cur) {
    rlimit next = rl;
    next.rlim_cur = target;
    if (::setrlimit(RLIMIT_NOFILE, &next) == 0) return;
    target /= 2;
  }
}

}  // namespace tor::platform
