#include "setup/jobs.hpp"
#include "setup/outcome.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "support/event_recorder.hpp"
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <set>

#include "common/text.hpp"
#include "platform/tools.hpp"
#include "support/process_group.hpp"
#include "support/temp_dir.hpp"

namespace tor::setup {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---- Helpers ----

// Records what a job delivers, for the thread that waits on it.
class Collector : public OutputSink {
 public:
  void line(const std::string& text) override {
    // Two readers and the waiter call into this object from their own threads, so each access to
    // the fields takes the lock.
    std::lock_guard<std::mutex> g(m_);
    lines_.push_back(text);
    cv_.notify_all();
  }
  void exit(int32_t code) override {
    std::lock_guard<std::mutex> g(m_);
    // Counted rather than flagged, so a test can tell one exit report from two.
    ++exits_;
    code_ = code;
    // Stamped on the reporting thread, so a timing test does not measure how long its own thread
    // took to wake up.
    exit_at_ = Clock::now();
    cv_.notify_all();
  }
  bool wait_exit(std::chrono::milliseconds limit = 20s) {
    std::unique_lock<std::mutex> lk(m_);
    // The predicate looks at the counter, so an exit reported before the wait began is seen at
    // once and a spurious wake-up does not end the wait. False means the limit passed.
    return cv_.wait_for(lk, limit, [&] { return exits_ > 0; });
  }
  bool wait_line(const std::string& l, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, limit, [&] {
      // Searches from the first line on each wake-up, so a line that arrived before the call
      // counts too.
      return std::find(lines_.begin(), lines_.end(), l) != lines_.end();
    });
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(m_);
    // Returns a copy made under the lock: a reader may still be appending when a grandchild
    // outlives the job.
    return lines_;
  }
  int code() {
    std::lock_guard<std::mutex> g(m_);
    // Reads 0 before any exit as well, so a 0 here proves success only together with wait_exit or
    // exits().
    return code_;
  }
  int exits() {
    std::lock_guard<std::mutex> g(m_);
    return exits_;
  }
  Clock::time_point exit_at() {
    std::lock_guard<std::mutex> g(m_);
    return exit_at_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  int exits_ = 0;
  int code_ = 0;
  Clock::time_point exit_at_;
};

using Recorder = test::EventRecorder;

// Runs a script in zsh with both outputs piped, as stream_output needs a pipe for each of its
// readers. The tests also use the child's pid as the id of its process group.
platform::Child start_script(const std::string& script) {
  platform::Command c;
  c.program = platform::tool(platform::Tool::zsh);
  c.args = {"-c", script};
  c.env = platform::Env::inherit(platform::Host::current());
  c.out = platform::Redirect::Pipe();
  c.err = platform::Redirect::Pipe();
  auto child = platform::spawn(c);
  // Throwing ends the test with the spawn error as its message, before anything touches a child
  // that does not exist.
  if (!child) throw std::runtime_error(child.error());
  return std::move(*child);
}

// ---- Text filters ----

TEST(JobsText, StripEscAndLogLine) {
  // Stripping comes before the check for "progress": the coloured "progress" in the second last
  // row still gets its two blanks, while one that already starts with a blank is left as it is.
  struct Case {
    std::string in, stripped, logged;
  } cases[] = {
      {"plain", "plain", "plain"},
      {"\x1b[1;32m==> build\x1b[0m", "==> build", "==> build"},
      {"a\x1b[2Kb", "ab", "ab"},
      {"keep \x1b(B this", "keep \x1b(B this", "keep \x1b(B this"},  // not "[": kept with the next
      {"tail \x1b", "tail \x1b", "tail \x1b"},
      {"cut \x1b[12;", "cut ", "cut "},  // no final letter: dropped to the end
      {"progress 0.5 script's own", "progress 0.5 script's own", "  progress 0.5 script's own"},
      {"\x1b[0mprogress", "progress", "  progress"},
      {" progress", " progress", " progress"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_esc(c.in), c.stripped) << c.in;
    EXPECT_EQ(log_line(c.in), c.logged) << c.in;
  }
}

// ---- Reporter ----

TEST(JobsReporter, PrintsOnlyWhatMoved) {
  // The steps run on one reporter, so each row depends on those before it. The distance is
  // measured from the last printed fraction: 0.503 is 0.003 past 0.500 and stays silent, then
  // 0.506 prints because it is 0.006 past 0.500, though only 0.003 past the step before. The last
  // row shows runs of white space in a message folded to single blanks and its ends trimmed.
  struct Step {
    const char* message;
    double x;
    const char* expected;  // null: nothing printed
  } steps[] = {
      {"A", 0.5, "progress 0.500 A"},
      {"A", 0.503, nullptr},
      {"A", 0.506, "progress 0.506 A"},
      {"B", 0.506, "progress 0.506 B"},  // a new message prints without a move
      {"B", 0.2, nullptr},               // never goes back: 0.506 again, same message
      {"C", 0.1, "progress 0.506 C"},
      {"C", 0.998, "progress 0.998 C"},
      {"C", 1.0, "progress 1.000 C"},  // reaching 1 always shows
      {"C", 1.5, nullptr},
      {"  spaced \t out\n text ", 1.0, "progress 1.000 spaced out text"},
  };
  Reporter r;
  for (const auto& s : steps) {
    auto line = r.update(s.message, s.x);
    if (s.expected) {
      EXPECT_EQ(line, std::optional<std::string>(s.expected)) << s.message << " " << s.x;
    } else {
      EXPECT_EQ(line, std::nullopt) << s.message << " " << s.x;
    }
  }
}

TEST(JobsReporter, FailAlwaysPrintsAtTheCurrentFraction) {
  Reporter r;
  std::vector<std::string> out;
  Printer p = [&](std::string_view l) { out.emplace_back(l); };
  r.say("Starting the build", 0.04, p);
  // Moves the fraction by 0.001, too little to print, yet the fraction is kept: the failure lines
  // below carry 0.041, not 0.040.
  r.say("Starting the build", 0.041, p);
  // Has the same message and fraction as the silent update above, so it shows that fail skips the
  // repeat check.
  r.fail("Starting the build", p);
  r.fail("It broke", p);
  EXPECT_EQ(out, (std::vector<std::string>{"progress 0.040 Starting the build",
                                           "progress 0.041 Starting the build",
                                           "progress 0.041 It broke"}));
}

// ---- Headless: the marker protocol ----

class JobsHeadless : public ::testing::Test {
 protected:
  // The sink's clock reads `now`, so a test moves time by assigning to it and never sleeps. Both
  // lambdas point into the fixture, which therefore has to outlive the sink; as a member, it does.
  JobsHeadless()
      : sink(install_plan(), Reporter{}, std::move(sender),
             [this](std::string_view l) { printed.emplace_back(l); }, [this] { return now; }) {}

  std::vector<uint8_t> states() {
    std::vector<uint8_t> s;
    for (const auto& st : sink.stages()) s.push_back(st.state);
    return s;
  }
  std::optional<double> fraction(size_t i) { return sink.stages()[i].fraction; }
  std::vector<std::string> progress_lines() {
    std::vector<std::string> p;
    // The trailing blank and the match at the start leave out a script's own "progress" lines,
    // which are echoed with two blanks in front.
    for (const auto& l : printed)
      if (l.starts_with("progress ")) p.push_back(l);
    return p;
  }

  double now = 0;
  std::vector<std::string> printed;
  std::promise<int> sender;
  // Members are initialised in the order they are declared, so the future is taken before the
  // constructor moves `sender` into the sink. Declared after `sink`, this would ask a moved-from
  // promise for its future, which throws.
  std::future<int> exit_code = sender.get_future();
  Headless sink;
};

// install plan: sources deps toolkit venv decrypt analyse lift spu build
constexpr uint8_t P = pending, R = running, D = done, S = skipped, F = failed;

TEST_F(JobsHeadless, MarkersMoveTheStages) {
  // Starting a stage skips the pending ones before it, here sources and deps, and leaves the later
  // ones pending.
  sink.line("==> toolkit");
  EXPECT_EQ(states(), (std::vector<uint8_t>{S, S, R, P, P, P, P, P, P}));
  // The running stage is closed as done, and the four stages jumped over between toolkit and lift
  // become skipped.
  sink.line("==> lift");
  EXPECT_EQ(states(), (std::vector<uint8_t>{S, S, D, S, S, S, R, P, P}));
  // "done" closes the running stage without starting another, so the next stages stay pending
  // until a marker names one.
  sink.line("==> done");
  EXPECT_EQ(states(), (std::vector<uint8_t>{S, S, D, S, S, S, D, P, P}));
  sink.line("==> done");  // no running stage: nothing changes
  EXPECT_EQ(states(), (std::vector<uint8_t>{S, S, D, S, S, S, D, P, P}));
  sink.line("\x1b[1;34m==> build\x1b[0m");  // a coloured marker still counts
  EXPECT_EQ(states(), (std::vector<uint8_t>{S, S, D, S, S, S, D, S, R}));
}

TEST_F(JobsHeadless, OnlyTrueMarkersCount) {
  // Puts a stage in the running state first, so a line wrongly taken for a marker would show up as
  // deps closed and another stage started.
  sink.line("==> deps");
  for (const char* l : {"==>lift", "  ==> lift", "==> Lift", "==> lifting", "==> [lift",
                        "=> lift", "==>", "==> ", "ERROR: ==> lift", "x ==> lift"}) {
    // The rows vary one thing at a time: no blank after the arrow, text in front of it, another
    // case, a longer word, a bracket, a short arrow, no word at all. The states are compared after
    // each line, so a failure names the line that caused it.
    sink.line(l);
    EXPECT_EQ(states(), (std::vector<uint8_t>{S, R, P, P, P, P, P, P, P})) << l;
  }
  // Any Unicode white space after the arrow will do, and more than one.
  sink.line("==>\t venv");
  EXPECT_EQ(states()[3], R);
  // U+00A0 takes two bytes in UTF-8, so a test of single ASCII bytes for white space would miss
  // this marker.
  sink.line("==>\u00a0decrypt");
  EXPECT_EQ(states()[4], R);
}

TEST_F(JobsHeadless, CountersSetTheRunningStagesFraction) {
  sink.line("==> [3/10] before any stage");  // nothing runs: nothing to set
  EXPECT_EQ(fraction(0), std::nullopt);
  sink.line("==> lift");
  // Item n of m is the one being worked on, so the fraction is (n - 1) / m: [3/10] gives 2/10 =
  // 0.2 and [2.5/4] gives 1.5/4 = 0.375. [12/10] would be 1.1 and is held at 1. A total of zero
  // gives 0 instead of a division by zero. The rows share one stage, so "unchanged" means the
  // value of the row above.
  struct Case {
    const char* line;
    std::optional<double> fraction;
  } cases[] = {
      {"==> [3/10] lifting", 0.2},
      {"==> [1/0]", 0.0},
      {"==> [x/10]", 0.0},          // does not parse: unchanged
      {"==> [ 3 / 5 ] spaced", 0.4},
      {"==> [12/10]", 1.0},         // clamped
      {"==> [4/]", 1.0},            // unchanged
      {"==> [2.5/4]", 0.375},
      {"==> [5]/10", 0.375},        // the slash is not inside the brackets: not a counter
  };
  for (const auto& c : cases) {
    sink.line(c.line);
    // Stops the test before the next line reads the optional, which must not be dereferenced when
    // empty.
    ASSERT_TRUE(fraction(6).has_value()) << c.line;
    EXPECT_DOUBLE_EQ(*fraction(6), *c.fraction) << c.line;
  }
  EXPECT_EQ(states()[6], R);  // a counter never changes the stage itself
}

TEST_F(JobsHeadless, ProgressFollowsWeightsAndCreepsWithTime) {
  // The figures fit a plan that covers 0.04 to 0.62 of the overall progress: 9 of 100 gives 0.04 +
  // 0.58 * 0.09 = 0.092.
  sink.line("==> toolkit");  // sources 1 + deps 8 skipped, of 100
  EXPECT_EQ(progress_lines().back(), "progress 0.092 Setting up the toolkit");
  // Half of weight 2 adds 1 to the 9 already counted: 0.04 + 0.58 * 0.10 = 0.098.
  now = 120;  // half-way through the creep of toolkit (weight 2)
  sink.tick();
  EXPECT_EQ(progress_lines().back(), "progress 0.098 Setting up the toolkit");
  // The skipped stages count in full, like finished ones: 0.04 + 0.58 * 0.63 = 0.405. The creep of
  // build starts from the clock's present value of 120, not from zero.
  sink.line("==> build");  // 63 of 100 done, build (37) just started
  EXPECT_EQ(progress_lines().back(), "progress 0.405 Compiling the game (the other long step)");
  // 63 + 33.3 = 96.3 of 100, and 0.04 + 0.58 * 0.963 rounds to 0.599. Without the cap, a stage
  // that takes too long would show as complete while it still runs.
  now += 1e6;  // the creep stops at 90 % of the stage: 63 + 33.3
  sink.tick();
  EXPECT_EQ(progress_lines().back(), "progress 0.599 Compiling the game (the other long step)");
  // [10/10] stands for 9 finished items, a fraction of 0.9, which is just where the creep has
  // stopped.
  sink.line("==> [10/10] a counter beyond the creep");  // 63 + 37 * 0.9: unchanged
  EXPECT_EQ(progress_lines().back(), "progress 0.599 Compiling the game (the other long step)");
  sink.finish(0);
  EXPECT_EQ(states(), (std::vector<uint8_t>{S, S, D, S, S, S, S, S, D}));
  // With the whole weight counted the fraction reaches the plan's upper end, 0.62. No stage is
  // running any more, so the text falls back to the plan's opening sentence.
  sink.tick();
  EXPECT_EQ(progress_lines().back(), "progress 0.620 Starting the build");
}

TEST_F(JobsHeadless, EchoesLinesAndKeepsErrorsAndRecentLines) {
  sink.line("progress from the script");
  sink.line("ERROR:   could not resolve host  ");
  sink.line("\x1b[31mERROR: coloured\x1b[0m");
  for (int i = 0; i < 500; ++i) sink.line("line " + std::to_string(i));
  EXPECT_EQ(printed.front(), "  progress from the script");
  EXPECT_EQ(sink.errors(), (std::vector<std::string>{"could not resolve host", "coloured"}));
  auto o = sink.outcome();
  ASSERT_EQ(o.recent.size(), kRecentLines);
  EXPECT_EQ(o.recent.front(), "line 100");
  EXPECT_EQ(o.recent.back(), "line 499");
  // No marker was seen, so there is no stage to blame.
  EXPECT_EQ(o.failed, std::nullopt);
}

TEST_F(JobsHeadless, FinishMarksTheFailedStageAndExitIsOneShot) {
  sink.line("==> decrypt");
  // After a failure the later stages stay pending; only a success turns them into skipped ones.
  sink.finish(1);
  EXPECT_EQ(states(), (std::vector<uint8_t>{S, S, S, S, F, P, P, P, P}));
  EXPECT_EQ(sink.outcome().failed, "decrypt");
  // The failed stage still supplies the sentence, so the last progress line tells where the job
  // stopped.
  sink.tick();
  EXPECT_NE(progress_lines().back().find("Decrypting EBOOT.BIN from your disc"), std::string::npos);
  sink.exit(5);
  // A promise takes one value and throws on a second, so the sink has to ignore a repeated exit.
  // The future yields the 5 given to exit, not the 1 given to finish.
  sink.exit(6);
  EXPECT_EQ(exit_code.get(), 5);
}

TEST(JobsPlans, SentencesForEveryMarker) {
  for (const Plan* p : {&install_plan(), &online_plan()}) {
    ASSERT_EQ(p->markers.size(), p->weights.size());
    std::set<std::string_view> seen;
    for (auto m : p->markers) seen.insert(p->text(m));
    // A set drops duplicates, so equal sizes mean that no two markers share a sentence.
    EXPECT_EQ(seen.size(), p->markers.size());  // each marker has its own sentence
    EXPECT_EQ(seen.count(p->text(std::nullopt)), 0u);
    EXPECT_EQ(p->text("nonsense"), p->text(std::nullopt));
  }
  EXPECT_EQ(stage_text("lift"), "Translating the game's code (the longest step)");
  EXPECT_EQ(online_stage_text(std::nullopt), "Online: starting the online version's build");
}

TEST(JobsClassify, KindOfAFailedInstall) {
  // Both the failed stage and the output matter. "sources" gives a download failure even when the
  // text says nothing useful, while "build" with the text about another install gives busy. When
  // network trouble and a missing disc both appear, the network wins. The last row splits a phrase
  // over two lines, and each line is judged by itself.
  struct Case {
    std::optional<std::string> marker;
    std::vector<std::string> lines;
    Exit::Kind kind;
  } cases[] = {
      {"build", {"ERROR: Another install is already running"}, Exit::busy},
      {"deps", {"curl: (6) Could not resolve host: example.org"}, Exit::download},
      {"venv", {"fatal: unable to access 'https://x/'", "the disc is not mounted"}, Exit::download},
      {"sources", {"anything"}, Exit::download},
      {"decrypt", {"ERROR: The disc is not mounted"}, Exit::copy},
      {std::nullopt, {"ERROR: compiler crashed"}, Exit::build},
      {"lift", {}, Exit::build},
      {"build", {"check the internet", "connection and try again"}, Exit::build},  // not across lines
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.marker, c.lines), c.kind) << c.lines.size();
}

TEST(JobsLines, PrintsLogLinesAndExitsOnce) {
  std::promise<int> sender;
  auto code = sender.get_future();
  std::vector<std::string> out;
  Lines sink(std::move(sender), [&](std::string_view l) { out.emplace_back(l); });
  // Passes through the same filter as the console view of a build: the colour goes, and the
  // script's own "progress" gets two blanks.
  sink.line("\x1b[1mAlready up to date.\x1b[0m");
  sink.line("progress 3");
  sink.exit(0);
  sink.exit(1);
  EXPECT_EQ(code.get(), 0);
  EXPECT_EQ(out, (std::vector<std::string>{"Already up to date.", "  progress 3"}));
}

TEST(JobsTicker, TicksAndStopsWithoutWaitingForItsPeriod) {
  std::atomic<int> ticks{0};
  Ticker t([&] { ++ticks; }, 200ms);
  for (int i = 0; i < 2000 && ticks.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  t.stop();
  const int seen = ticks.load();
  EXPECT_GE(seen, 2);
  // Stopped means stopped: no tick comes after stop() returned.
  std::this_thread::sleep_for(450ms);
  EXPECT_EQ(ticks.load(), seen);

  // A stop does not sit out the period: a ticker of an hour is stopped at once (a stop that
  // waited for the period would hold this test until ctest's timeout) and never ticked.
  std::atomic<int> hourly{0};
  Ticker slow([&] { ++hourly; }, std::chrono::hours(1));
  slow.stop();
  EXPECT_EQ(hourly.load(), 0);
}

// ---- Streaming real children ----

TEST(JobsStream, LinesOfBothStreamsAndTheExitCode) {
  // The rows cover line ends and decoding. One carriage return before the line feed is dropped,
  // others stay, empty lines count, and a last line without a line feed is still delivered. Each
  // of the two bad bytes becomes its own U+FFFD. The expected literal is split before "end"
  // because a C++ hex escape would otherwise swallow the "e".
  struct Case {
    const char* script;
    std::vector<std::string> lines;  // in order within the stream they came from
    int code;
  } cases[] = {
      {"printf 'a\\nb\\r\\n\\nc'", {"a", "b", "", "c"}, 0},
      {"echo out; echo err >&2; exit 7", {"out", "err"}, 7},
      {"printf 'ok\\xff\\xfeend\\n'", {"ok\xEF\xBF\xBD\xEF\xBF\xBD" "end"}, 0},
      {"printf 'mid\\rline\\r\\r\\n'", {"mid\rline\r"}, 0},
      {"echo before; kill -TERM $$", {"before"}, -1},
  };
  for (const auto& c : cases) {
    auto sink = std::make_shared<Collector>();
    // The waiter is a plain function, so it can run on any thread. The token has no one to stop
    // it, and after the join the exit has been reported.
    std::thread(stream_output(start_script(c.script), -1, sink), StopToken{}).join();
    auto got = sink->lines();
    // Compared as multisets because the two readers run side by side, and "out" and "err" may
    // arrive in either order.
    std::multiset<std::string> a(got.begin(), got.end()), b(c.lines.begin(), c.lines.end());
    EXPECT_EQ(a, b) << c.script;
    EXPECT_EQ(sink->code(), c.code) << c.script;
    EXPECT_EQ(sink->exits(), 1) << c.script;
  }
}

TEST(JobsStream, HugeLinesAndFloodsDrainWithoutBlockingTheChild) {
  auto sink = std::make_shared<Collector>();
  // 3 MB without a line feed on one stream while the other floods short lines: a reader that fell
  // behind would leave the child blocked on a full pipe and the join would never return.
  std::thread(stream_output(start_script("head -c 3000000 /dev/zero | tr '\\0' x; echo; "
                                         "for i in {1..20000}; do echo e$i; done >&2; echo last"),
                            -1, sink),
              StopToken{})
      .join();
  auto lines = sink->lines();
  // One huge line, 20000 short ones on standard error, and "last".
  ASSERT_EQ(lines.size(), 20002u);
  size_t big = 0, next_err = 1;
  for (const auto& l : lines) {
    if (l.size() == 3000000) ++big;
    if (l.starts_with("e")) {
      // The expected number advances with each match, so a lost, doubled or swapped line makes the
      // comparison fail from there on.
      EXPECT_EQ(l, "e" + std::to_string(next_err++));  // each stream keeps its order
    }
  }
  EXPECT_EQ(big, 1u);
  EXPECT_EQ(next_err, 20001u);
}

// A child that writes each line on its own (a shell's echo) reaches the sink in batches of many
// lines per read, every line once and in order; the log gets every line too.
TEST(JobsStream, LinesWrittenOneByOneArriveInBatchesInOrder) {
  class Batches : public Collector {
   public:
    void line_batch(const std::vector<std::string>& batch) override {
      batches.fetch_add(1);
      for (const auto& l : batch) line(l);
    }
    std::atomic<int> batches{0};
  };
  auto sink = std::make_shared<Batches>();
  test::TempDir t;
  const auto log = t / "job.log";
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  constexpr int kLines = 20000;
  std::thread(stream_output(start_script("i=1; while [ $i -le 20000 ]; do echo l$i; i=$((i+1)); done"),
                            fd, sink),
              StopToken{})
      .join();
  auto lines = sink->lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kLines));
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(lines[i], "l" + std::to_string(i + 1));
  // Gathered: far fewer reads than lines, however busy the machine (a busy one gathers more).
  EXPECT_LT(sink->batches.load(), kLines / 2);
  auto text = test::read_file(log);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kLines);
  EXPECT_TRUE(text.ends_with("l20000\n"));
}

TEST(JobsStream, LogGetsEveryLineWhole) {
  test::TempDir dir;
  auto log = dir / "install.log";
  // Ownership of the descriptor passes to stream_output, which closes it once both readers are
  // done, so the test must not close it again. O_CLOEXEC keeps it out of the script started below.
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  auto sink = std::make_shared<Collector>();
  std::thread(stream_output(start_script("for i in {1..3000}; do echo out-$i-padding-padding; "
                                         "echo err-$i-padding-padding >&2; done"),
                            fd, sink),
              StopToken{})
      .join();
  auto text = test::read_file(log);
  std::multiset<std::string> logged;
  // The script writes no empty lines, so an empty piece comes from the split and stands for no job
  // line.
  for (const auto& l : split(text, '\n'))
    if (!l.empty()) logged.insert(l);
  auto lines = sink->lines();
  // Two lines mixed together in the log would form a string the sink never received, so equal
  // multisets show that the log lines stayed whole.
  EXPECT_EQ(logged, std::multiset<std::string>(lines.begin(), lines.end()));
  EXPECT_EQ(logged.size(), 6000u);
  EXPECT_EQ(text.back(), '\n');
}

TEST(JobsStream, GrandchildHoldingThePipeDelaysExitByTheGraceOnly) {
  auto sink = std::make_shared<Collector>();
  // The grandchild writes its line long after the grace: the exit is told first, once the grace
  // has run out, and the late line still arrives after it.
  auto child = start_script("(sleep 8; echo late) & echo started");
  pid_t group = child.pid();
  auto started = Clock::now();
  std::thread waiter(stream_output(std::move(child), -1, sink), StopToken{});
  ASSERT_TRUE(sink->wait_exit(30s));
  auto after = sink->exit_at() - started;
  EXPECT_GE(after, 1900ms);
  const auto at_exit = sink->lines();
  EXPECT_EQ(std::count(at_exit.begin(), at_exit.end(), "late"), 0) << "the exit waited for the grandchild";
  EXPECT_EQ(sink->code(), 0);
  // What the grandchild still writes reaches the sink after the exit.
  EXPECT_TRUE(sink->wait_line("late", 30s));
  waiter.join();
  platform::kill_tree(group, true);
}

// ---- Window jobs and cancelling ----

TEST(JobsWindow, EventsInOrderAndTheSlotEmptied) {
  struct Case {
    JobKind kind;
    JobSlot slot;
    const char* line;
    const char* exit;
  } cases[] = {
      {JobKind::setup, &SetupState::setup_job, "setup-line", "setup-exit"},
      {JobKind::rebuild, &SetupState::build_job, "rebuild-line", "rebuild-exit"},
  };
  for (const auto& c : cases) {
    auto rec_ref = std::make_shared<Recorder>();
    Recorder& rec = *rec_ref;
    SetupState state;
    auto child = start_script("echo one; echo two; printf 'bad\\xc3'; exit 3");
    (state.*c.slot).set(child.pid());
    uint64_t id = begin_job(state, c.kind, c.kind == JobKind::setup ? "deps" : "pull");
    stream_child(rec_ref, state, std::move(child), c.kind, c.slot, id);
    ASSERT_TRUE(rec.wait_for(c.exit));
    EXPECT_EQ((state.*c.slot).get(), std::nullopt);
    auto ev = rec.events();
    ASSERT_EQ(ev.size(), 4u);
    // The payload is the line as a text; the job and the line's number come beside it.
    auto line = [&](const char* text) { return std::pair<std::string, json>{c.line, json(text)}; };
    EXPECT_EQ(ev[0], line("one"));
    EXPECT_EQ(ev[1], line("two"));
    EXPECT_EQ(ev[2], line("bad\xEF\xBF\xBD"));
    EXPECT_EQ(ev[3], (std::pair<std::string, json>{c.exit, 3}));
    const std::string job = std::to_string(id) + ".";
    EXPECT_EQ(rec.ids(c.line), (std::vector<std::string>{job + "1", job + "2", job + "3"}));
    // The record a page rejoins holds the same, and the end.
    auto record = job_record(state, c.kind).get();
    EXPECT_EQ(record.id, id);
    EXPECT_FALSE(record.running);
    EXPECT_EQ(record.exit_code, 3);
    EXPECT_EQ(std::vector<std::string>(record.tail.begin(), record.tail.end()),
              (std::vector<std::string>{"one", "two", "bad\xEF\xBF\xBD"}));
    EXPECT_EQ(record.lines, 3u);
  }
}

TEST(JobsWindow, CancelStopsTheWholeProcessGroup) {
  auto rec_ref = std::make_shared<Recorder>();
  Recorder& rec = *rec_ref;
  SetupState state;
  // The script's own child and a background grandchild must both go.
  auto child = start_script("sleep 60 & echo started; sleep 60; echo never");
  pid_t group = child.pid();
  state.build_job.set(group);
  uint64_t id = begin_job(state, JobKind::rebuild, "rebuild", {"lift"});
  stream_child(rec_ref, state, std::move(child), JobKind::rebuild, &SetupState::build_job, id);
  // Gives the script time to start its background child, so the cancel meets both processes.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(state.build_record.get().cancelled);
  cancel_job(state, &SetupState::build_job);
  // The slot is emptied by the job's end, not by the cancel; the record says it was cancelled,
  // so a page that joins it now says so too.
  ASSERT_TRUE(rec.wait_for("rebuild-exit", 5s));
  EXPECT_TRUE(state.build_record.get().cancelled);
  // A child ended by a signal has no exit status and is reported as -1.
  EXPECT_EQ(rec.events().back().second, -1);
  EXPECT_EQ(state.build_job.get(), std::nullopt);
  // The exit event alone would not prove this: with only the script gone, the exit would still
  // come after the reader grace while the background sleep ran on.
  EXPECT_TRUE(test::wait_group_stopped(group));
}

// ---- Job records ----

TEST(JobRecords, StepsOfEachKind) {
  // Toolkit and venv run in each rebuild shown, chosen or not. "deps" is not a build step, so
  // choosing it alone leaves the build steps unchosen, which means the whole set of them.
  struct Case {
    std::string kind;
    std::vector<std::string> chosen;
    std::string steps;
  } cases[] = {
      {"install", {}, "sources deps toolkit venv decrypt analyse lift spu build"},
      {"rebuild", {}, "toolkit venv decrypt analyse lift spu build"},
      {"rebuild", {"lift"}, "toolkit venv lift"},
      {"rebuild", {"deps", "lift", "build"}, "deps toolkit venv lift build"},
      {"rebuild", {"deps"}, "deps toolkit venv decrypt analyse lift spu build"},
      {"pull", {"lift"}, ""},
      {"deps", {}, ""},
  };
  for (const auto& c : cases) {
    auto steps = job_steps(c.kind, c.chosen);
    std::string joined;
    for (const auto& s : steps) joined += (joined.empty() ? "" : " ") + s;
    EXPECT_EQ(joined, c.steps) << c.kind;
  }
}

// The record follows the lines as the page's tracker does, so a page that joins takes up the same
// steps it would have shown had it followed every line.
TEST(JobRecords, FollowsMarkersCountersAndErrors) {
  SetupState state;
  begin_job(state, JobKind::rebuild, "install");
  // Keeps the record locked for the rest of the test and drives it directly, without a sink or a
  // child.
  auto rec = state.build_record.lock();
  auto state_of = [&](std::string_view id) {
    for (const auto& s : rec->steps)
      if (s.id == id) return s.state;
    return std::string("?");
  };
  rec->add_line("$ tools/install.sh", 0.5);
  rec->add_line("==> deps", 1);
  rec->add_line("==> [3/10] building ffmpeg", 2);
  // The iterator is used again after more lines, which relies on the record changing its steps in
  // place and not rebuilding the vector.
  auto deps = std::find_if(rec->steps.begin(), rec->steps.end(),
                           [](const JobStep& s) { return s.id == "deps"; });
  EXPECT_EQ(deps->state, "running");
  EXPECT_DOUBLE_EQ(deps->started, 1);
  ASSERT_TRUE(deps->sub);
  EXPECT_DOUBLE_EQ(*deps->sub, 0.2);
  rec->add_line("\x1b[1;32m==> lift\x1b[0m", 43);  // a colour escape does not hide the marker
  EXPECT_EQ(state_of("sources"), "skipped");
  EXPECT_EQ(state_of("deps"), "done");
  ASSERT_TRUE(deps->seconds);
  // Closed at 43 after starting at 1.
  EXPECT_DOUBLE_EQ(*deps->seconds, 42);
  for (auto id : {"toolkit", "venv", "decrypt", "analyse"})
    EXPECT_EQ(state_of(id), "skipped") << id;
  EXPECT_EQ(state_of("lift"), "running");
  rec->add_line("==>lift", 44);            // no blank after the arrow: not a marker
  rec->add_line("==> [x/3] nothing", 45);  // a counter that does not parse changes nothing
  rec->add_line("==> frobnicate", 46);     // an unknown word neither
  EXPECT_EQ(state_of("lift"), "running");
  // Step 6 is lift in the install order; the malformed counter must not leave a fraction behind.
  EXPECT_FALSE(rec->steps[6].sub);
  rec->add_line("ERROR:   the disc is not mounted  ", 47);
  EXPECT_EQ(std::vector<std::string>(rec->errors.begin(), rec->errors.end()),
            std::vector<std::string>{"the disc is not mounted"});
  rec->finish(1, 50);
  EXPECT_EQ(state_of("lift"), "error");
  // A failed job leaves the steps it never reached pending, so the page does not show them as
  // skipped.
  EXPECT_EQ(state_of("spu"), "pending");
  EXPECT_FALSE(rec->running);
  EXPECT_EQ(rec->exit_code, 1);
}

TEST(JobRecords, ABoundedTailNumberedAcrossTheLanesJobs) {
  SetupState state;
  auto rec_ref = std::make_shared<Recorder>();
  uint64_t first = begin_job(state, JobKind::rebuild, "pull");
  WindowSink one(rec_ref, state, JobKind::rebuild, &SetupState::build_job, first);
  for (size_t i = 1; i <= kJobTailLines + 50; ++i) one.line("line " + std::to_string(i));
  {
    auto rec = state.build_record.get();
    EXPECT_EQ(rec.tail.size(), kJobTailLines);
    EXPECT_EQ(rec.tail.front(), "line 51");
    EXPECT_EQ(rec.lines, kJobTailLines + 50);
  }
  one.exit(0);
  // The next job's lines go on from there; a late line of the job before is not shown.
  uint64_t second = begin_job(state, JobKind::rebuild, "rebuild", {"lift"});
  EXPECT_GT(second, first);
  WindowSink two(rec_ref, state, JobKind::rebuild, &SetupState::build_job, second);
  two.line("==> lift");
  one.line("late output of the pull");
  auto rec = state.build_record.get();
  EXPECT_EQ(rec.kind, "rebuild");
  EXPECT_TRUE(rec.running);
  EXPECT_EQ(std::vector<std::string>(rec.tail.begin(), rec.tail.end()),
            std::vector<std::string>{"==> lift"});
  EXPECT_EQ(rec.lines, kJobTailLines + 51);
  auto last = rec_ref->events().back();
  EXPECT_EQ(last.first, "rebuild-line");
  EXPECT_EQ(last.second, json("==> lift"));
  EXPECT_EQ(rec_ref->ids("rebuild-line").back(),
            std::to_string(second) + "." + std::to_string(kJobTailLines + 51));
  // A late exit of the job before leaves the running one alone.
  one.exit(0);
  EXPECT_TRUE(state.build_record.get().running);
}

}  // namespace
}  // namespace tor::setup
