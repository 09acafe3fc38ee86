#include "shell/stop_signals.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "shell/window_bridge.hpp"

namespace tor::shell {
namespace {

// Each case runs in a child process of its own (a fresh exec: the handlers are process-wide).
class StopSignalsTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void wait_for(const std::atomic<bool>& flag) {
  while (!flag) std::this_thread::yield();
}

TEST_F(StopSignalsTest, FirstSignalLeavesSecondEndsAtOnce) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    EXPECT_EXIT(
        {
          std::atomic<bool> first{false};
          // An exit that never finishes (a job that will not stop): only the second signal ends it.
          StopSignals s([&] {
            first = true;
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
          });
          ::raise(sig);
          wait_for(first);
          ::raise(sig);
          std::_Exit(0);  // not reached: the second signal ended the process
        },
        ::testing::KilledBySignal(sig), "")
        << sig;
  }
}

TEST_F(StopSignalsTest, OnceLeavingTheFirstSignalEndsAtOnce) {
  EXPECT_EXIT(
      {
        StopSignals s([] { std::_Exit(3); });
        s.leaving();
        ::raise(SIGTERM);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

TEST_F(StopSignalsTest, GoingAwayWithoutASignalCallsNothing) {
  EXPECT_EXIT(
      {
        { StopSignals s([] { std::_Exit(3); }); }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(WindowPage, OnlyThePageItselfIsShown) {
  for (const char* uri : {"app://launcher/index.html", "app://launcher/index.html#saves",
                          "app://launcher/"})
    EXPECT_TRUE(stays_on_page(uri)) << uri;
  for (const char* uri : {"file:///Users/me/Torvane.iso", "https://example.com/",
                          "app://launcher.example/index.html", "app://other/index.html",
                          "about:blank", "app://launcher", ""})
    EXPECT_FALSE(stays_on_page(uri)) << uri;
}

TEST(WindowPage, AnEventsNumberTravelsInTheEnvelopeBesideItsPayload) {
  EXPECT_EQ(event_script("rebuild-line", json("==> build"), "3.7"),
            "window.__launcher&&window.__launcher.event(\"rebuild-line\",\"==> build\","
            "{\"id\":\"3.7\"})");
  EXPECT_EQ(event_script("game-exit", json(0)),
            "window.__launcher&&window.__launcher.event(\"game-exit\",0)");
}

TEST(WindowPage, ACrashedPageIsReloadedUntilItCrashesThriceInAMinute) {
  using namespace std::chrono_literals;
  CrashReloads r;
  const auto t0 = CrashReloads::Clock::time_point{} + 1h;
  EXPECT_TRUE(r.reload(t0));
  EXPECT_TRUE(r.reload(t0 + 59s));
  EXPECT_TRUE(r.reload(t0 + 61s));  // the first is over a minute old: two within the minute
  EXPECT_FALSE(r.reload(t0 + 62s));
  EXPECT_TRUE(r.reload(t0 + 10min));
}

}  // namespace
}  // namespace tor::shell
