#pragma once
// Readiness of many descriptors, waited for on one thread; wake() from any other thread ends a
// wait. Level-triggered. The backend is chosen when building: epoll on Linux, poll() with a
// self-pipe elsewhere (macOS) or when TOR_HTTP_POLLER_POLL is defined.
#include <cstdint>
#include <memory>
#include <vector>

namespace tor::shell {

class Poller {
 public:
  static constexpr uint32_t in = 1, out = 2;
  // The peer hung up or the descriptor has an error; reported whatever was asked for.
  static constexpr uint32_t hangup = 4;
  struct Event {
    uint64_t key;
    uint32_t what;
  };

  Poller();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // "epoll" or "poll".
  static const char* backend();

  // `want` is a mix of in and out (0: only hang-ups); `key` is any value but UINT64_MAX. A
  // descriptor is added once and removed before it is closed.
  bool add(int fd, uint64_t key, uint32_t want);
  void change(int fd, uint64_t key, uint32_t want);
  void remove(int fd);
  // From any thread.
  void wake();
  // Waits up to timeout_ms (0: only looks) and replaces `events` with what is ready; a wake-up
  // ends the wait without an event. False when waiting failed for a reason other than a signal.
  bool wait(std::vector<Event>& events, int timeout_ms);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace tor::shell
