#pragma once
// Long setup jobs (dependency bootstrap, source pull, install, rebuild, online build) are shell
// scripts run as children that can take most of an hour. This module turns such a child into a
// stream of text lines and one exit code, and hands both to whoever watches: the window (events),
// the console of the headless prepare mode (lines plus computed progress lines), or a plain line
// printer. It also holds the headless progress model: stages, weights, the marker lines the port's
// scripts print, and the reporter that turns them into "progress" lines.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <map>

#include "common/guarded.hpp"
#include "common/workers.hpp"
#include "events/sink.hpp"
#include "platform/host.hpp"
#include "platform/process.hpp"
#include "setup/build_lock.hpp"

namespace tor::setup {

// The receiver of one job's output. Shared by two readers and a waiter, so every implementation
// must be safe to call from any thread.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // One line the child wrote (standard output or error), without its terminator, as UTF-8.
  virtual void line(const std::string& text) = 0;
  // The lines of one read, in order: one line() each unless the sink does better once per batch.
  virtual void line_batch(const std::vector<std::string>& batch) {
    for (const auto& l : batch) line(l);
  }
  // The child has ended: its exit status, or -1 when a signal ended it or it could not be waited
  // for. Called once per job, after the lines it has read by then.
  virtual void exit(int32_t code) = 0;
};

using SinkPtr = std::shared_ptr<OutputSink>;

// How long the waiter keeps waiting for the readers once the child has ended: a grandchild left
// running in the background may hold a pipe open for as long as it lives.
inline constexpr std::chrono::milliseconds kReaderGrace{2000};

// What setup keeps between commands: the window's jobs (their process ids while they run), the
// feature scans of built executables, and the threads that wait for the jobs.
struct FeatureScan {
  uint64_t size = 0;
  uint64_t mtime = 0;
  std::vector<std::string> features;
};

// ---- What a page needs to rejoin a window job ----

// The lines of a job a page is given when it (re)joins it.
inline constexpr size_t kJobTailLines = 400;
// The "ERROR:" lines a job record keeps (the last ones).
inline constexpr size_t kJobErrors = 100;

// One step of a window job, as the page's progress tracker follows it.
struct JobStep {
  std::string id;
  std::string state = "pending";  // pending, running, done, error, skipped
  double started = 0;             // seconds from the job's start
  std::optional<double> seconds;  // time it took, once closed
  std::optional<double> sub;      // the fraction inside it, from counter lines
};

// The steps a window job of that kind runs, in order: an install all of them, a rebuild the
// toolkit, Python, the build tools when they are installed too ("deps" among the chosen) and the
// chosen build steps (all when none is chosen), a pull and the build-tools install none.
std::vector<std::string> job_steps(std::string_view kind, const std::vector<std::string>& chosen);

// The last window job of one lane (the build lane: install, rebuild, source pull; the setup lane:
// the build-tools install), kept so that a page loaded or reconnected while it runs can show it
// as it is and follow it. Its lines are numbered across the lane's jobs, so a page can put the
// tail it was given and the live lines together without a gap or a line twice.
struct JobRecord {
  uint64_t id = 0;   // 0: no job since the launcher started
  std::string kind;  // "install", "rebuild", "pull" or "deps"
  std::vector<std::string> chosen;
  std::vector<JobStep> steps;
  bool running = false;
  bool cancelled = false;
  std::optional<int32_t> exit_code;
  std::chrono::steady_clock::time_point started{};
  std::deque<std::string> tail;  // the last kJobTailLines lines
  uint64_t lines = 0;            // lines of the lane so far: the number of the newest line
  std::deque<std::string> errors;

  // Follows one line (markers and counters of the port's scripts, "ERROR:" lines), `now` seconds
  // after the job's start; returns the line's number.
  uint64_t add_line(std::string text, double now);
  // The job ended: the running step is closed as done or failed; after a success the steps
  // never reached count as skipped.
  void finish(int32_t code, double now);
  double elapsed(std::chrono::steady_clock::time_point at) const;
};

struct SetupState {
  Guarded<std::optional<pid_t>> build_job;  // install, rebuild or source pull
  Guarded<std::optional<pid_t>> setup_job;  // dependency bootstrap
  // The home's build lock a running job of each lane holds; read and changed with the lane's
  // slot held, and let go when its exit empties the slot.
  std::optional<BuildLock> build_lock;
  std::optional<BuildLock> setup_lock;
  // Taken after the job's slot when both are held.
  Guarded<JobRecord> build_record;
  Guarded<JobRecord> setup_record;
  std::atomic<uint64_t> next_job_id{1};
  Guarded<std::map<std::string, FeatureScan>> feature_cache;
  // Last, so the waiters are stopped and joined before the slots they empty go away.
  Workers threads;
};

// The part of a job that waits for its child and reports the exit, to be run on a thread
// (Workers::start, or a thread given a token no one stops). A stop request ends the wait early;
// the exit is then not reported.
using Waiter = std::function<void(StopToken)>;

// Starts a reader on each of the child's piped standard output and error and returns the waiter
// for the child. The readers hold only the sink, and drain until their pipes close. Each line goes first, with "\n", to the log
// when there is one (`log_fd`, or -1 for none; the readers share it under one lock so log lines
// are never split, and it is written line by line so it is complete up to the last line even if
// the launcher dies), then to the sink. Bytes that are not UTF-8 become U+FFFD; a reader never
// stops draining because of what it reads. The log is closed when both readers are done. The
// waiter reports the exit once both readers are done, or kReaderGrace after the child ended.
// While the waiter runs, the launcher is kept out of App Nap (platform::Activity).
Waiter stream_output(platform::Child child, int log_fd, SinkPtr sink);

// A job just started as `pid` from `job`: the Mac stays awake until it ends (caffeinate, found on
// the job's own tool path). Without caffeinate the job still runs; a log line says so.
void keep_awake(const platform::Command& job, pid_t pid);

// Which job slot of the setup state a window job occupies.
using JobSlot = Guarded<std::optional<pid_t>> SetupState::*;

enum class JobKind { setup, rebuild };

// The build lock a job in that slot holds (see SetupState).
std::optional<BuildLock>& held_lock(SetupState& state, JobSlot slot);

// The record of a lane: setup_record for the setup kind, build_record for the rebuild kind.
Guarded<JobRecord>& job_record(SetupState& state, JobKind kind);

// A new job begins in the lane (called with the job's slot held, before its first line): a fresh
// record of that kind; returns the job's id.
uint64_t begin_job(SetupState& state, JobKind lane, std::string kind,
                   std::vector<std::string> chosen = {});

// Forwards a job to the page: "<kind>-line" per line ({job, seq, line}: the job's id, the line's
// number in its lane and its text), then "<kind>-exit" with the code, after emptying the job's
// slot. Each line is kept in the lane's record and sent under its lock, so lines go out in the
// order of their numbers; a line of a job the record no longer holds (a grandchild writing after
// the next job began) is dropped. `events` may be null (nothing is shown).
class WindowSink : public OutputSink {
 public:
  WindowSink(events::SinkRef events, SetupState& state, JobKind kind, JobSlot slot,
             uint64_t job = 0)
      : events_(std::move(events)), state_(state), kind_(kind), slot_(slot), job_(job) {}
  void line(const std::string& text) override;
  void line_batch(const std::vector<std::string>& batch) override;
  void exit(int32_t code) override;

 private:
  events::SinkRef events_;
  SetupState& state_;
  JobKind kind_;
  JobSlot slot_;
  uint64_t job_;
};

// Streams a started child to the page as job `job` of that kind in that slot; the waiter runs on
// the state's threads.
void stream_child(const events::SinkRef& events, SetupState& state, platform::Child child,
                  JobKind kind, JobSlot slot, uint64_t job = 0);

// Stops the job in the slot: SIGTERM to its whole process group, and its record marked cancelled.
// The slot keeps the id until the job's exit empties it; nothing is reported when nothing runs or
// the signal cannot be sent.
void cancel_job(SetupState& state, JobSlot slot);

// ---- Console output of the headless modes ----

// Writes the text and a line feed to standard output as one unit and flushes, so console lines
// from several threads never interleave.
void say(std::string_view text);
using Printer = std::function<void(std::string_view)>;

// Drops terminal control sequences: ESC "[" up to and including the first ASCII letter. An ESC not
// followed by "[" is kept with the character after it.
std::string strip_esc(std::string_view s);
// A job line as the console shows it: escapes stripped, and two blanks in front when it begins with
// "progress", so a script's own lines never pass for the launcher's progress lines.
std::string log_line(std::string_view s);

// The single source of "progress" lines: progress never goes back, and a line repeats a message
// only when the fraction moved by at least 0.005 (or reached 1).
class Reporter {
 public:
  // The line to print for this message at x, or nothing when it would only repeat the last one.
  std::optional<std::string> update(std::string_view message, double x);
  // update, printing the line when there is one.
  void say(std::string_view message, double x, const Printer& out = setup::say);
  // Always prints: the message at the current fraction.
  void fail(std::string_view message, const Printer& out = setup::say);
  double fraction() const { return fraction_; }

 private:
  std::string last_message_;
  double fraction_ = 0;
  double last_printed_ = 0;
  bool printed_ = false;
};

// Sentences for the stages of the install and of the online build; anything else (or no marker)
// gets the plan's opening sentence.
std::string_view stage_text(std::optional<std::string_view> marker);
std::string_view online_stage_text(std::optional<std::string_view> marker);

struct Plan {
  std::vector<std::string_view> markers;
  std::vector<double> weights;  // one per marker
  std::string_view (*text)(std::optional<std::string_view>);
  double low, high;  // the part of the overall progress this job covers
};
const Plan& install_plan();
const Plan& online_plan();

enum StageState : uint8_t { pending = 0, running = 1, done = 2, skipped = 3, failed = 4 };

struct Stage {
  std::optional<double> fraction;  // from counter lines, in [0, 1]
  double started = 0;              // seconds from the job start to when it began running
  uint8_t state = pending;
};

// What a failed job leaves for its caller to report.
struct JobOutcome {
  std::vector<std::string> errors;        // texts of the "ERROR:" lines, in order
  std::vector<std::string> recent;        // the last job lines (at most kRecentLines)
  std::optional<std::string> failed;      // marker of the first running or failed stage
};

inline constexpr size_t kRecentLines = 400;

// The console view of a job in the prepare mode: echoes its lines, follows the stage markers and
// counters of the port's scripts, and prints progress lines through the reporter. `line`, `tick`
// and `exit` are serialised by one lock.
class Headless : public OutputSink {
 public:
  // Seconds since the job started; replaceable so the stage timing can be tested.
  using Clock = std::function<double()>;

  Headless(const Plan& plan, Reporter reporter, std::promise<int> exit_sender,
           Printer out = setup::say, Clock clock = {});

  void line(const std::string& text) override;
  void exit(int32_t code) override;
  // Recomputes the overall fraction and prints a progress line when it says something new.
  void tick();

  // After the job: the running stage becomes failed (code not 0), or done with every pending
  // stage skipped (code 0).
  void finish(int code);
  JobOutcome outcome() const;
  Reporter reporter() const;
  std::vector<Stage> stages() const;
  std::vector<std::string> errors() const;

 private:
  void tick_locked();
  double now() const;

  mutable std::mutex m_;
  std::optional<std::promise<int>> exit_sender_;
  std::vector<Stage> stages_;
  const Plan& plan_;
  Reporter reporter_;
  std::deque<std::string> recent_;
  std::vector<std::string> errors_;
  Printer out_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
};

// Prints every line of a job to the console and delivers its exit code on a one-shot channel.
class Lines : public OutputSink {
 public:
  explicit Lines(std::promise<int> exit_sender, Printer out = setup::say)
      : exit_sender_(std::move(exit_sender)), out_(std::move(out)) {}
  void line(const std::string& text) override;
  void exit(int32_t code) override;

 private:
  std::mutex m_;
  std::optional<std::promise<int>> exit_sender_;
  Printer out_;
};

// Calls a function every `every` on a thread of its own until stopped; it sleeps in steps of
// 100 ms, so stop() returns at most about 100 ms after it is called.
class Ticker {
 public:
  explicit Ticker(std::function<void()> fn,
                  std::chrono::milliseconds every = std::chrono::seconds(5));
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;
  void stop();

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};


}  // namespace tor::setup
