#pragma once
// Asked to stop from outside (SIGTERM, Ctrl-C, a closed terminal): the first signal leaves the way
// a closed window does, so the launcher's exit handler still stops running jobs. A second one, or
// any once the launcher is leaving, ends the process at once with the signal's own default action:
// a job that will not stop or a loop that no longer turns cannot hold a launcher the user asked
// twice to end. Shared by the windows and the browser shell; header-only, as the GTK window is a
// module that links nothing of the launcher. One per process.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

namespace tor::shell {

class StopSignals {
 public:
  // Installs the handlers; `first` runs on a thread of its own at the first signal.
  explicit StopSignals(std::function<void()> first) {
    int* fds = pipe_fds();
    if (::pipe(fds) != 0) return;
    for (int i = 0; i < 2; ++i) ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    seen().store(0);
    watcher_ = std::thread([first = std::move(first)] {
      char b = 0;
      ssize_t n;
      while ((n = ::read(pipe_fds()[0], &b, 1)) < 0 && errno == EINTR) {
      }
      if (n == 1 && b == 1) first();
    });
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals() {
    leaving();
    if (watcher_.joinable()) {
      char b = 0;  // wakes the watcher without calling `first`
      ssize_t ignored = ::write(pipe_fds()[1], &b, 1);
      (void)ignored;
      watcher_.join();
    }
  }

  // The launcher is on its way out (its loop ended): the next signal ends the process at once.
  void leaving() { seen().store(1); }

 private:
  static int* pipe_fds() {
    static int fds[2] = {-1, -1};
    return fds;
  }
  static std::atomic<int>& seen() {
    static std::atomic<int> count{0};
    return count;
  }
  // Only async-signal-safe calls: a lock-free atomic, write, signal and raise.
  static void on_signal(int sig) {
    if (seen().fetch_add(1) > 0) {
      // Delivered with the default action as this handler returns.
      ::signal(sig, SIG_DFL);
      ::raise(sig);
      return;
    }
    char b = 1;
    ssize_t ignored = ::write(pipe_fds()[1], &b, 1);
    (void)ignored;
  }

  std::thread watcher_;
};

}  // namespace tor::shell
