/*
 * Turns stop signals into an orderly end of a job's process group. The handler only stores the
 * signal and counts arrivals in two atomics, and the wait functions poll these, sending SIGTERM
 * first and SIGKILL later. catch_stop_signals has to run before either wait, or the signals keep
 * their previous disposition and nothing is recorded here.
 */
#include "headless/stop.hpp"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/process.hpp"

namespace tor::headless {

namespace {

using namespace std::chrono_literals;

// Lock-free atomics, so the handler may set them and any thread read them.
std::atomic<int> g_signal{0};
std::atomic<int> g_count{0};
static_assert(std::atomic<int>::is_always_lock_free);

void on_stop_signal(int sig) {
  g_signal = sig;
  ++g_count;
}

bool group_alive(pid_t group) {
  // Signal 0 delivers nothing and only tests for existence; EPERM still means that a process is
  // there. Group 0 is refused because kill would then address the launcher's own group.
  return group > 0 && (::kill(-group, 0) == 0 || errno == EPERM);
}

}  // namespace

void catch_stop_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

int stop_signal() {
  return g_signal;
}

std::string signal_name(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(sig);
  }
}

int wait_or_stop(std::future<int>& exit, pid_t group) {
  int sent = 0;
  int seen = 0;
  auto since = std::chrono::steady_clock::now();
  while (exit.wait_for(100ms) != std::future_status::ready) {
    if (g_signal == 0) continue;
    int count = g_count;
    if (sent == 0) {
      (void)platform::signal_group(group, SIGTERM);
      sent = SIGTERM;
      // Signals that arrive within one 100 ms poll count as a single request: with two of them
      // seen becomes 2, and only a third, or the grace period, brings SIGKILL.
      seen = count;
      since = std::chrono::steady_clock::now();
    } else if (sent == SIGTERM &&
               (count != seen || std::chrono::steady_clock::now() - since >= kStopGrace)) {
      (void)platform::signal_group(group, SIGKILL);
      sent = SIGKILL;
    }
  }
  try {
    return exit.get();
  } catch (const std::future_error&) {
    return -1;
  }
}

void wait_group_gone(pid_t group) {
  if (g_signal == 0 || !group_alive(group)) return;
  (void)platform::signal_group(group, SIGTERM);
  auto since = std::chrono::steady_clock::now();
  bool killed = false;
  while (group_alive(group)) {
    if (!killed && std::chrono::steady_clock::now() - since >= kStopGrace) {
      (void)platform::signal_group(group, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace tor::headless
