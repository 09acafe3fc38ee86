/*
 * Waits on many descriptors at once for reading, writing or hangup and lets another thread
 * interrupt the wait. It uses epoll on Linux, and poll elsewhere or when a macro asks for it. add
 * ties a descriptor to a key, and wait reports events by that key; wake writes to an extra
 * descriptor in the same set, which wait drains and does not report.
 */
#include "shell/poller.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#if defined(__linux__) && !defined(TOR_APPLE_CHECK) && !defined(TOR_HTTP_POLLER_POLL)
#define TOR_EPOLL 1
#include <sys/epoll.h>
#include <sys/eventfd.h>
#else
#define TOR_EPOLL 0
#include <poll.h>

#include <unordered_map>

#include "platform/posix.hpp"
#endif
#ifdef TOR_APPLE_CHECK
#include <linux_only.h>
#endif

namespace tor::shell {

#if TOR_EPOLL

struct Poller::State {
  int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // At most 256 events come back from one wait; descriptors beyond that stay ready and are
  // reported by a later call.
  std::vector<epoll_event> ready = std::vector<epoll_event>(256);
};

namespace {
constexpr uint64_t kWakeKey = UINT64_MAX;  // not reported

uint32_t epoll_bits(uint32_t want) {
  return ((want & Poller::in) ? EPOLLIN : 0u) | ((want & Poller::out) ? EPOLLOUT : 0u);
}
}  // namespace

Poller::Poller() : s_(std::make_unique<State>()) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeKey;
  ::epoll_ctl(s_->epoll_fd, EPOLL_CTL_ADD, s_->wake_fd, &ev);
}

Poller::~Poller() {
  ::close(s_->wake_fd);
  ::close(s_->epoll_fd);
}

const char* Poller::backend() {
  return "epoll";
}

bool Poller::add(int fd, uint64_t key, uint32_t want) {
  epoll_event ev{};
  ev.events = epoll_bits(want);
  ev.data.u64 = key;
  return ::epoll_ctl(s_->epoll_fd, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void Poller::change(int fd, uint64_t key, uint32_t want) {
  epoll_event ev{};
  ev.events = epoll_bits(want);
  ev.data.u64 = key;
  ::epoll_ctl(s_->epoll_fd, EPOLL_CTL_MOD, fd, &ev);
}

// Closing the descriptor, which follows, takes it out of the set: it is never duplicated.
void Poller::remove(int) {}

void Poller::wake() {
  // Adds 1 to the eventfd's counter, so several wakes before the next wait count as one.
  uint64_t one = 1;
  ssize_t ignored = ::write(s_->wake_fd, &one, sizeof one);
  (void)ignored;
}

bool Poller::wait(std::vector<Event>& events, int timeout_ms) {
  events.clear();
  int n =
      ::epoll_wait(s_->epoll_fd, s_->ready.data(), static_cast<int>(s_->ready.size()), timeout_ms);
  // A signal is no failure: the caller gets true and an empty list.
  if (n < 0) return errno == EINTR;
  for (int i = 0; i < n; ++i) {
    const epoll_event& e = s_->ready[i];
    if (e.data.u64 == kWakeKey) {
      uint64_t v;
      // The first read sets the counter back to 0 and the next one fails, which ends the loop.
      // Left undrained, the descriptor would stay readable and each wait would return at once.
      while (::read(s_->wake_fd, &v, sizeof v) > 0) {
      }
      continue;
    }
    uint32_t what = ((e.events & EPOLLIN) ? in : 0u) | ((e.events & EPOLLOUT) ? out : 0u) |
                    ((e.events & (EPOLLHUP | EPOLLERR)) ? hangup : 0u);
    events.push_back({e.data.u64, what});
  }
  return true;
}

#else

// poll() over a flat array; the first entry is the read end of the wake-up pipe. Removing swaps
// the last entry into the hole, so every call is constant time but the wait itself.
struct Poller::State {
  std::vector<pollfd> fds;
  std::vector<uint64_t> keys;
  std::unordered_map<int, size_t> at;  // descriptor -> index in fds
  int wake[2] = {-1, -1};
};

namespace {
short poll_bits(uint32_t want) {
  return static_cast<short>(((want & Poller::in) ? POLLIN : 0) |
                            ((want & Poller::out) ? POLLOUT : 0));
}
}  // namespace

Poller::Poller() : s_(std::make_unique<State>()) {
  if (platform::pipe_cloexec(s_->wake) == 0) {
    // Neither end may block: the drain in wait reads until the pipe is empty, and wake may find it
    // full.
    for (int fd : s_->wake) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  s_->fds.push_back({s_->wake[0], POLLIN, 0});
  s_->keys.push_back(0);
}

Poller::~Poller() {
  for (int fd : s_->wake)
    if (fd >= 0) ::close(fd);
}

const char* Poller::backend() {
  return "poll";
}

bool Poller::add(int fd, uint64_t key, uint32_t want) {
  // The index is taken before the push, so it is that of the new entry. A descriptor already
  // present changes nothing and gives false.
  if (!s_->at.emplace(fd, s_->fds.size()).second) return false;
  s_->fds.push_back({fd, poll_bits(want), 0});
  s_->keys.push_back(key);
  return true;
}

void Poller::change(int fd, uint64_t key, uint32_t want) {
  auto it = s_->at.find(fd);
  if (it == s_->at.end()) return;
  s_->fds[it->second].events = poll_bits(want);
  s_->keys[it->second] = key;
}

void Poller::remove(int fd) {
  auto it = s_->at.find(fd);
  if (it == s_->at.end()) return;
  size_t i = it->second;
  s_->at.erase(it);
  size_t last = s_->fds.size() - 1;
  // With fds holding the pipe, 7, 8 and 9, removing 7 moves 9 to index 1 and sets at[9] to 1. When
  // the last entry itself goes, the swap must be skipped, or at would get back the descriptor just
  // erased.
  if (i != last) {
    s_->fds[i] = s_->fds[last];
    s_->keys[i] = s_->keys[last];
    s_->at[s_->fds[i].fd] = i;
  }
  s_->fds.pop_back();
  s_->keys.pop_back();
}

void Poller::wake() {
  char one = 1;
  ssize_t ignored = ::write(s_->wake[1], &one, 1);  // a full pipe is already a wake-up
  (void)ignored;
}

bool Poller::wait(std::vector<Event>& events, int timeout_ms) {
  events.clear();
  int n = ::poll(s_->fds.data(), static_cast<nfds_t>(s_->fds.size()), timeout_ms);
  if (n < 0) return errno == EINTR;
  if (n == 0) return true;
  if (s_->fds[0].revents) {
    char buf[64];
    while (::read(s_->wake[0], buf, sizeof buf) > 0) {
    }
  }
  // Entry 0 is the wake-up pipe, so its key 0 is not reported and a caller may use 0 too.
  for (size_t i = 1; i < s_->fds.size(); ++i) {
    short r = s_->fds[i].revents;
    if (!r) continue;
    uint32_t what = ((r & POLLIN) ? in : 0u) | ((r & POLLOUT) ? out : 0u) |
                    ((r & (POLLHUP | POLLERR | POLLNVAL)) ? hangup : 0u);
    events.push_back({s_->keys[i], what});
  }
  return true;
}

#endif

}  // namespace tor::shell
