#include "common/workers.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tor {
namespace {

using namespace std::chrono_literals;

TEST(Workers, StopWakesSleepersJoinsThemAndRefusesMore) {
  Workers w;
  std::atomic<int> woke{0};
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(w.start([&](StopToken st) {
      if (!st.sleep_for(60s)) ++woke;
    }));
  auto t0 = std::chrono::steady_clock::now();
  w.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(woke, 3);  // every sleeper saw the stop, and all were joined
  EXPECT_EQ(w.size(), 0u);
  bool ran = false;
  EXPECT_FALSE(w.start([&](StopToken) { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(Workers, FinishedThreadsAreJoinedOnTheNextStartAndJoinWaitsForTheRest) {
  Workers w;
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(w.start([](StopToken) {}));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(w.start([](StopToken st) { st.sleep_for(200ms); }));
  EXPECT_LE(w.size(), 2u);  // no list of dead threads in a long-running launcher
  w.join();
  EXPECT_EQ(w.size(), 0u);
  EXPECT_TRUE(w.start([](StopToken) {}));  // joined, not stopped: still open
}

TEST(Workers, AWorkerThatStopsItsOwnerDoesNotWaitForItself) {
  Workers w;
  std::atomic<bool> done{false};
  ASSERT_TRUE(w.start([&](StopToken) {
    w.stop();
    done = true;
  }));
  for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace tor
