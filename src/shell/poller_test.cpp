/*
 * Drives a real Poller over pipes, and over wake() from a second thread. The first test takes two
 * descriptors through add, change and remove, then closes a writer; the second measures how long
 * waits last around wake-ups. A timeout of 0 only looks, while the long timeouts are upper limits
 * that a ready descriptor or a wake-up should cut short.
 */
#include "shell/poller.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/posix.hpp"

namespace tor::shell {
namespace {

using Clock = std::chrono::steady_clock;

// Closes the ends that are not -1. A test that closes an end itself must store -1 there, or the
// destructor would close that number a second time.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(platform::pipe_cloexec(fd), 0); }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
};

TEST(Poller, ReportsWhatIsAskedWithItsKeyUntilRemoved) {
  Poller p;
  Pipe a, b;
  std::vector<Poller::Event> ev;
  ASSERT_TRUE(p.add(a.fd[0], 7, Poller::in));
  ASSERT_TRUE(p.add(b.fd[1], 8, 0));
  ASSERT_TRUE(p.wait(ev, 0));
  EXPECT_TRUE(ev.empty()) << "nothing to read, and writing was not asked for";

  ASSERT_EQ(::write(a.fd[1], "x", 1), 1);
  // Replaces the key as well as the interest: the empty pipe can be written at once, and is
  // reported under 9, not 8.
  p.change(b.fd[1], 9, Poller::out);
  ASSERT_TRUE(p.wait(ev, 1000));
  ASSERT_EQ(ev.size(), 2u);
  // The checks below go by index, so they must not depend on the order in which the backend
  // reports.
  std::sort(ev.begin(), ev.end(), [](auto& x, auto& y) { return x.key < y.key; });
  EXPECT_EQ(ev[0].key, 7u);
  EXPECT_EQ(ev[0].what, Poller::in);
  EXPECT_EQ(ev[1].key, 9u);
  EXPECT_EQ(ev[1].what, Poller::out);

  // Level-triggered: still readable until read; gone once removed.
  ASSERT_TRUE(p.wait(ev, 0));
  EXPECT_EQ(ev.size(), 2u);
  p.remove(b.fd[1]);
  ::close(b.fd[1]);
  b.fd[1] = -1;
  ASSERT_TRUE(p.wait(ev, 0));
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].key, 7u);

  // The writer going away wakes the reader (a hang-up, or end of file to read, by system).
  char c;
  ASSERT_EQ(::read(a.fd[0], &c, 1), 1);
  ::close(a.fd[1]);
  a.fd[1] = -1;
  ASSERT_TRUE(p.wait(ev, 1000));
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_TRUE(ev[0].what & (Poller::hangup | Poller::in));
}

TEST(Poller, AWakeUpEndsTheWaitWithoutAnEventAndIsConsumed) {
  Poller p;
  std::vector<Poller::Event> ev;
  auto t0 = Clock::now();
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    p.wake();
  });
  ASSERT_TRUE(p.wait(ev, 10'000));
  waker.join();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  EXPECT_TRUE(ev.empty());

  // Several wake-ups before a wait end that one wait only.
  for (int i = 0; i < 3; ++i) p.wake();
  t0 = Clock::now();
  ASSERT_TRUE(p.wait(ev, 10'000));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  t0 = Clock::now();
  ASSERT_TRUE(p.wait(ev, 100));
  // A wake-up left over from the three would end this wait at once; the 10 ms of slack tolerates a
  // timer that fires slightly early.
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(90));
  EXPECT_TRUE(ev.empty());
}

}  // namespace
}  // namespace tor::shell
