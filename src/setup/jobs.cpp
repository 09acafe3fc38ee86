#include "setup/jobs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"
#include "platform/awake.hpp"

namespace tor::setup {

namespace {

// ---- Reading a job's pipes ----

// What the readers and the waiter of one job share; the log is closed when the last of them lets
// go, which may be after the waiter has given up on a reader still held open by a grandchild.
struct Stream {
  explicit Stream(int log, SinkPtr s) : log_fd(log), sink(std::move(s)) {}
  ~Stream() {
    if (log_fd >= 0) ::close(log_fd);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  std::mutex log_m;
  int log_fd;
  SinkPtr sink;

  std::mutex done_m;
  std::condition_variable done_cv;
  int readers_done = 0;

  void reader_done() {
    {
      std::lock_guard<std::mutex> g(done_m);
      ++readers_done;
    }
    done_cv.notify_all();
  }
};

void write_all(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk loses log lines, never the job's output to the sink
    off += static_cast<size_t>(n);
  }
}

// One read's lines: cleaned, written to the log in one write, handed to the sink as one batch.
void deliver(Stream& st, std::vector<std::string>& batch) {
  if (batch.empty()) return;
  for (auto& text : batch) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (!valid_utf8(text)) text = lossy_utf8(text);
  }
  {
    std::lock_guard<std::mutex> g(st.log_m);
    if (st.log_fd >= 0) {
      std::string bytes;
      for (const auto& text : batch) {
        bytes += text;
        bytes.push_back('\n');
      }
      write_all(st.log_fd, bytes);
    }
  }
  st.sink->line_batch(batch);
  batch.clear();
}

// A build prints a line per write; reading each as it comes would wake this thread, and the
// sink behind it, once per line, and take turns with the child for the same core. After a read
// that did not fill the buffer the reader lets the pipe gather for a moment (less than a frame of
// the page, and the pipe holds far more than a build prints in that time), so a flood comes in
// few large reads; a single quiet line still arrives within that moment.
constexpr size_t kReadBuffer = 64 * 1024;
constexpr auto kGather = std::chrono::milliseconds(1);

void read_lines(int fd, std::shared_ptr<Stream> st) {
#ifdef F_SETPIPE_SZ
  (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);  // room for a flood while the reader gathers
#endif
  std::vector<char> buffer(kReadBuffer);
  char* buf = buffer.data();
  std::string pending;  // the start of a line whose "\n" has not arrived yet
  std::vector<std::string> batch;
  for (;;) {
    ssize_t n = ::read(fd, buf, kReadBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const char* p = buf;
    const char* end = buf + n;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!nl) {
        pending.append(p, end);
        break;
      }
      if (pending.empty()) {
        batch.emplace_back(p, nl);
      } else {
        pending.append(p, nl);
        batch.push_back(std::move(pending));
        pending.clear();
      }
      p = nl + 1;
    }
    deliver(*st, batch);
    if (static_cast<size_t>(n) < kReadBuffer) std::this_thread::sleep_for(kGather);
  }
  if (!pending.empty()) batch.push_back(std::move(pending));
  deliver(*st, batch);
  ::close(fd);
  st->reader_done();
}

void start_reader(int fd, const std::shared_ptr<Stream>& st) {
  if (fd < 0) {
    st->reader_done();
    return;
  }
  try {
    std::thread(read_lines, fd, st).detach();
  } catch (const std::system_error&) {
    // Without a reader the pipe is closed, so the child gets EPIPE instead of blocking forever.
    ::close(fd);
    st->reader_done();
  }
}

// ---- White space and markers ----

// Byte length of the Unicode white-space character at s[i], 0 when there is none.
size_t white_space_at(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  unsigned c0 = b(0);
  if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D)) return 1;
  if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c0 == 0xE2 && b(1) == 0x80) {
    unsigned c2 = b(2);
    if ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) return 3;
  }
  if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::string_view skip_white_space(std::string_view s) {
  size_t i = 0;
  while (size_t n = white_space_at(s, i)) i += n;
  return s.substr(i);
}

// Every run of white space becomes one blank; none at the ends.
std::string collapse_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool gap = false;
  for (size_t i = 0; i < s.size();) {
    if (size_t n = white_space_at(s, i)) {
      gap = !out.empty();
      i += n;
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.push_back(s[i++]);
  }
  return out;
}

std::optional<double> parse_number(std::string_view s) {
  std::optional<double> v = read_double(s);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::string_view event_name(JobKind kind, bool exit) {
  if (kind == JobKind::setup) return exit ? events::setup_exit : events::setup_line;
  return exit ? events::rebuild_exit : events::rebuild_line;
}

}  // namespace

// ---- Streaming ----

Waiter stream_output(platform::Child child, int log_fd, SinkPtr sink) {
  auto st = std::make_shared<Stream>(log_fd, std::move(sink));
  start_reader(child.take_out(), st);
  start_reader(child.take_err(), st);
  auto owned = std::make_shared<platform::Child>(std::move(child));
  auto awake = std::make_shared<platform::Activity>("Installing or building the game");
  return [owned, st, awake](StopToken stop) {
    auto status = owned->wait(stop);
    if (!status && stop.stop_requested()) return;
    int code = status ? status->code_or_minus_one() : -1;
    auto deadline = std::chrono::steady_clock::now() + kReaderGrace;
    {
      // In steps, so a stop request is seen within 50 ms.
      std::unique_lock<std::mutex> lk(st->done_m);
      while (st->readers_done < 2 && !stop.stop_requested()) {
        auto step = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        if (st->done_cv.wait_until(lk, step, [&] { return st->readers_done == 2; })) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
      }
    }
    if (stop.stop_requested()) return;
    st->sink->exit(code);
  };
}

// ---- Job records ----

namespace {

constexpr std::string_view kAllSteps[] = {"sources", "deps", "toolkit", "venv", "decrypt",
                                          "analyse", "lift", "spu",     "build"};
constexpr std::string_view kChosenSteps[] = {"decrypt", "analyse", "lift", "spu", "build"};

bool contains(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Terminal colour sequences as the page drops them: ESC "[", digits and semicolons, one letter.
std::string drop_colours(std::string_view s) {
  if (s.find('\x1b') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      size_t j = i + 2;
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
      if (j < s.size() && ((s[j] >= 'A' && s[j] <= 'Z') || (s[j] >= 'a' && s[j] <= 'z'))) {
        i = j;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The digits at the start of s (after white space), or nothing.
std::optional<double> leading_number(std::string_view& s) {
  s = skip_white_space(s);
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  if (n == 0) return std::nullopt;
  auto v = parse_number(s.substr(0, n));
  s = skip_white_space(s.substr(n));
  return v;
}

JobSlot slot_of(JobKind kind) {
  return kind == JobKind::setup ? &SetupState::setup_job : &SetupState::build_job;
}

}  // namespace

std::vector<std::string> job_steps(std::string_view kind, const std::vector<std::string>& chosen) {
  std::vector<std::string> out;
  if (kind == "install") {
    for (auto id : kAllSteps) out.emplace_back(id);
  } else if (kind == "rebuild") {
    bool any = false;
    for (auto id : kChosenSteps) any = any || contains(chosen, id);
    for (auto id : kAllSteps) {
      bool chosen_step =
          std::find(std::begin(kChosenSteps), std::end(kChosenSteps), id) != std::end(kChosenSteps);
      if (id == "sources") continue;
      if (id == "deps" && !contains(chosen, id)) continue;
      if (chosen_step && any && !contains(chosen, id)) continue;
      out.emplace_back(id);
    }
  }
  return out;
}

uint64_t JobRecord::add_line(std::string text, double now) {
  std::string l = drop_colours(text);
  if (starts_with(l, "ERROR:")) {
    errors.push_back(trim_copy(std::string_view(l).substr(6)));
    if (errors.size() > kJobErrors) errors.pop_front();
  }
  auto running_step = [&] {
    return std::find_if(steps.begin(), steps.end(),
                        [](const JobStep& s) { return s.state == "running"; });
  };
  auto close = [&](std::string_view state) {
    auto run = running_step();
    if (run == steps.end()) return;
    run->state = state;
    run->seconds = std::max(0.0, now - run->started);
  };
  std::string_view sv = l;
  if (starts_with(sv, "==>") && white_space_at(sv, 3) > 0) {
    std::string_view r = skip_white_space(sv.substr(3));
    if (!r.empty() && r[0] == '[') {
      // "==> [i/n]": sub-step i of n of the running step.
      std::string_view rest = r.substr(1);
      auto i = leading_number(rest);
      bool slash = !rest.empty() && rest[0] == '/';
      if (slash) rest.remove_prefix(1);
      auto n = slash ? leading_number(rest) : std::nullopt;
      auto run = running_step();
      if (i && n && !rest.empty() && rest[0] == ']' && run != steps.end())
        run->sub = std::clamp((*i - 1) / std::max(1.0, *n), 0.0, 1.0);
    } else {
      size_t n = 0;
      while (n < r.size() && r[n] >= 'a' && r[n] <= 'z') ++n;
      std::string_view word = r.substr(0, n);
      auto at =
          std::find_if(steps.begin(), steps.end(), [&](const JobStep& s) { return s.id == word; });
      if (word == "done") {
        close("done");
      } else if (!word.empty() && at != steps.end()) {
        close("done");
        for (auto it = steps.begin(); it != at; ++it)
          if (it->state == "pending") it->state = "skipped";
        at->state = "running";
        at->started = now;
        at->sub.reset();
        at->seconds.reset();
      }
    }
  }
  tail.push_back(std::move(text));
  if (tail.size() > kJobTailLines) tail.pop_front();
  return ++lines;
}

void JobRecord::finish(int32_t code, double now) {
  running = false;
  exit_code = code;
  auto run = std::find_if(steps.begin(), steps.end(),
                          [](const JobStep& s) { return s.state == "running"; });
  if (run != steps.end()) {
    run->state = code == 0 ? "done" : "error";
    run->seconds = std::max(0.0, now - run->started);
  }
  if (code == 0)
    for (auto& s : steps)
      if (s.state == "pending") s.state = "skipped";
}

double JobRecord::elapsed(std::chrono::steady_clock::time_point at) const {
  return std::max(0.0, std::chrono::duration<double>(at - started).count());
}

Guarded<JobRecord>& job_record(SetupState& state, JobKind kind) {
  return kind == JobKind::setup ? state.setup_record : state.build_record;
}

uint64_t begin_job(SetupState& state, JobKind lane, std::string kind,
                   std::vector<std::string> chosen) {
  auto rec = job_record(state, lane).lock();
  JobRecord next;
  next.id = state.next_job_id.fetch_add(1);
  for (auto& id : job_steps(kind, chosen)) {
    JobStep step;
    step.id = std::move(id);
    next.steps.push_back(std::move(step));
  }
  next.kind = std::move(kind);
  next.chosen = std::move(chosen);
  next.running = true;
  next.started = std::chrono::steady_clock::now();
  next.lines = rec->lines;  // numbering goes on across the lane's jobs
  *rec = std::move(next);
  return rec->id;
}

void WindowSink::line(const std::string& text) { line_batch({text}); }

void WindowSink::line_batch(const std::vector<std::string>& batch) {
  // The record is taken once for the batch; the lines are numbered and sent with it held, so the
  // page receives them in the order of their numbers.
  auto rec = job_record(state_, kind_).lock();
  if (rec->id != job_) return;
  const double now = rec->elapsed(std::chrono::steady_clock::now());
  for (const auto& text : batch) {
    uint64_t seq = rec->add_line(text, now);
    if (!events_) continue;
    try {
      // The payload is the line; its job and number travel beside it.
      events_->emit_numbered(event_name(kind_, false), json(text),
                             std::to_string(job_) + "." + std::to_string(seq));
    } catch (const std::exception&) {
      // A page that cannot take the event loses it; the job goes on.
    }
  }
}

std::optional<BuildLock>& held_lock(SetupState& state, JobSlot slot) {
  return slot == &SetupState::setup_job ? state.setup_lock : state.build_lock;
}

void WindowSink::exit(int32_t code) {
  // The slot is held until the exit is sent: the lane's next job cannot begin, and send its
  // first line, before the page has heard that this one ended.
  auto job = (state_.*slot_).lock();
  *job = std::nullopt;
  held_lock(state_, slot_).reset();
  auto rec = job_record(state_, kind_).lock();
  if (rec->id == job_) rec->finish(code, rec->elapsed(std::chrono::steady_clock::now()));
  if (!events_) return;
  try {
    events_->emit(event_name(kind_, true), json(code));
  } catch (const std::exception&) {
  }
}

void stream_child(const events::SinkRef& events, SetupState& state, platform::Child child,
                  JobKind kind, JobSlot slot, uint64_t job) {
  auto sink = std::make_shared<WindowSink>(events, state, kind, slot, job);
  state.threads.start(stream_output(std::move(child), -1, std::move(sink)));
}

void keep_awake(const platform::Command& job, pid_t pid) {
  if (auto r = platform::keep_awake_while(pid, job.env); !r)
    std::fprintf(stderr, "[launcher] the Mac may sleep during the job: %s\n", r.error().c_str());
}

void cancel_job(SetupState& state, JobSlot slot) {
  auto job = (state.*slot).lock();
  if (!*job) return;
  {
    auto rec =
        job_record(state, slot == slot_of(JobKind::setup) ? JobKind::setup : JobKind::rebuild)
            .lock();
    if (rec->running) rec->cancelled = true;
  }
  // The job leads its own process group: signalling the group reaches every process of the
  // script. This is kill(2) itself rather than the kill program, whose Linux version (procps-ng
  // 4) takes "-<pid>" after a signal option for an option and quietly signals nothing.
  (void)platform::signal_group(**job, SIGTERM);
}

// ---- Console ----

void say(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::FILE* out = stdout;
  ::flockfile(out);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
  ::funlockfile(out);
}

std::string strip_esc(std::string_view s) {
  if (s.find('\x1b') == std::string_view::npos) return std::string(s);  // nearly every line
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\x1b') {
      out.push_back(c);
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '[') {
      size_t j = i + 2;
      while (j < s.size() && !((s[j] >= 'A' && s[j] <= 'Z') || (s[j] >= 'a' && s[j] <= 'z'))) ++j;
      i = j;  // the final letter (or the end) is dropped with the rest
      continue;
    }
    out.push_back(c);
    if (i + 1 < s.size()) out.push_back(s[++i]);
  }
  return out;
}

std::string log_line(std::string_view s) {
  std::string l = strip_esc(s);
  if (starts_with(l, "progress")) l.insert(0, "  ");
  return l;
}

std::optional<std::string> Reporter::update(std::string_view message, double x) {
  if (std::isnan(x)) x = 0;
  x = std::clamp(x, 0.0, 1.0);
  x = std::max(x, fraction_);
  fraction_ = x;
  if (printed_ && message == last_message_ && x < last_printed_ + 0.005 &&
      !(x >= 1 && last_printed_ < 1))
    return std::nullopt;
  last_message_ = std::string(message);
  last_printed_ = x;
  printed_ = true;
  char num[32];
  std::snprintf(num, sizeof num, "%.3f", x);
  return "progress " + std::string(num) + " " + collapse_white_space(message);
}

void Reporter::say(std::string_view message, double x, const Printer& out) {
  if (auto l = update(message, x)) out(*l);
}

void Reporter::fail(std::string_view message, const Printer& out) {
  printed_ = false;
  if (auto l = update(message, fraction_)) out(*l);
}

std::string_view stage_text(std::optional<std::string_view> marker) {
  static constexpr std::pair<std::string_view, std::string_view> kTexts[] = {
      {"sources", "Downloading the port's sources"},
      {"deps", "Installing the build tools"},
      {"toolkit", "Setting up the toolkit"},
      {"venv", "Setting up Python"},
      {"decrypt", "Decrypting EBOOT.BIN from your disc"},
      {"analyse", "Analysing the game's code"},
      {"lift", "Translating the game's code (the longest step)"},
      {"spu", "Translating the SPU programs"},
      {"build", "Compiling the game (the other long step)"},
  };
  if (marker)
    for (const auto& [m, t] : kTexts)
      if (m == *marker) return t;
  return "Starting the build";
}

std::string_view online_stage_text(std::optional<std::string_view> marker) {
  static constexpr std::pair<std::string_view, std::string_view> kTexts[] = {
      {"download", "Online: downloading the game's official 01.60 update from Sony (340 MB)"},
      {"extract", "Online: unpacking the 01.60 update"},
      {"stage", "Online: putting the update's files in place"},
      {"decrypt", "Online: decrypting the 01.60 executable"},
      {"analyse", "Online: analysing the 01.60 code"},
      {"lift", "Online: translating the 01.60 code (the longest step)"},
      {"spu", "Online: translating the SPU programs"},
      {"build", "Online: compiling the online version"},
  };
  if (marker)
    for (const auto& [m, t] : kTexts)
      if (m == *marker) return t;
  return "Online: starting the online version's build";
}

const Plan& install_plan() {
  static const Plan plan{
      {"sources", "deps", "toolkit", "venv", "decrypt", "analyse", "lift", "spu", "build"},
      {1, 8, 2, 3, 2, 6, 35, 6, 37},
      stage_text,
      0.04,
      0.62,
  };
  return plan;
}

const Plan& online_plan() {
  static const Plan plan{
      {"download", "extract", "stage", "decrypt", "analyse", "lift", "spu", "build"},
      {10, 5, 1, 1, 5, 36, 6, 36},
      online_stage_text,
      0.62,
      0.99,
  };
  return plan;
}

// ---- Headless ----

Headless::Headless(const Plan& plan, Reporter reporter, std::promise<int> exit_sender, Printer out,
                   Clock clock)
    : exit_sender_(std::move(exit_sender)),
      stages_(plan.markers.size()),
      plan_(plan),
      reporter_(std::move(reporter)),
      out_(std::move(out)),
      clock_(std::move(clock)),
      start_(std::chrono::steady_clock::now()) {}

double Headless::now() const {
  if (clock_) return clock_();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Headless::line(const std::string& text) {
  std::string l = log_line(text);
  out_(l);
  {
    std::lock_guard<std::mutex> g(m_);
    double t = now();
    std::string s = strip_esc(l);
    std::string_view sv = s;
    if (starts_with(sv, "==>") && white_space_at(sv, 3) > 0) {
      std::string_view r = skip_white_space(sv.substr(3));
      size_t close = r.find(']');
      size_t slash = r.find('/');
      bool counter = !r.empty() && r[0] == '[' && close != std::string_view::npos &&
                     slash != std::string_view::npos && slash < close;
      auto running = std::find_if(stages_.begin(), stages_.end(),
                                  [](const Stage& st) { return st.state == StageState::running; });
      if (counter) {
        auto a = parse_number(trim(r.substr(1, slash - 1)));
        auto b = parse_number(trim(r.substr(slash + 1, close - slash - 1)));
        if (a && b && running != stages_.end())
          running->fraction = std::clamp((*a - 1) / std::max(*b, 1.0), 0.0, 1.0);
      } else {
        size_t n = 0;
        while (n < r.size() && r[n] >= 'a' && r[n] <= 'z') ++n;
        std::string_view w = r.substr(0, n);
        if (w == "done") {
          if (running != stages_.end()) running->state = StageState::done;
        } else if (!w.empty()) {
          auto j = std::find(plan_.markers.begin(), plan_.markers.end(), w);
          if (j != plan_.markers.end()) {
            size_t idx = static_cast<size_t>(j - plan_.markers.begin());
            if (running != stages_.end()) running->state = StageState::done;
            for (size_t i = 0; i < idx; ++i)
              if (stages_[i].state == StageState::pending) stages_[i].state = StageState::skipped;
            stages_[idx] = Stage{std::nullopt, t, StageState::running};
          }
        }
      }
    }
    if (starts_with(l, "ERROR:")) errors_.push_back(trim_copy(std::string_view(l).substr(6)));
    recent_.push_back(std::move(l));
    if (recent_.size() > kRecentLines) recent_.pop_front();
  }
  tick();
}

void Headless::tick() {
  std::lock_guard<std::mutex> g(m_);
  tick_locked();
}

void Headless::tick_locked() {
  double t = now();
  size_t n = std::min(stages_.size(), plan_.weights.size());
  double total = 0, done_weight = 0;
  for (double w : plan_.weights) total += w;
  for (size_t i = 0; i < n; ++i) {
    const Stage& st = stages_[i];
    double w = plan_.weights[i];
    if (st.state == StageState::done || st.state == StageState::skipped) {
      done_weight += w;
    } else if (st.state == StageState::running) {
      // A stage without counters of its own creeps towards 90 %: half-way after two minutes.
      double g = std::max(t - st.started, 0.0);
      done_weight += w * std::max(st.fraction.value_or(0.0), std::min(g / (g + 120), 0.9));
    }
  }
  std::optional<std::string_view> marker;
  for (size_t i = 0; i < stages_.size() && i < plan_.markers.size(); ++i) {
    if (stages_[i].state == StageState::running || stages_[i].state == StageState::failed) {
      marker = plan_.markers[i];
      break;
    }
  }
  double p = total > 0 ? std::clamp(done_weight / total, 0.0, 1.0) : 0.0;
  double overall = plan_.low + (plan_.high - plan_.low) * p;
  if (auto l = reporter_.update(plan_.text(marker), overall)) out_(*l);
}

void Headless::exit(int32_t code) {
  std::lock_guard<std::mutex> g(m_);
  if (exit_sender_) {
    exit_sender_->set_value(code);
    exit_sender_.reset();
  }
}

void Headless::finish(int code) {
  std::lock_guard<std::mutex> g(m_);
  auto running = std::find_if(stages_.begin(), stages_.end(),
                              [](const Stage& st) { return st.state == StageState::running; });
  if (code != 0) {
    if (running != stages_.end()) running->state = StageState::failed;
    return;
  }
  if (running != stages_.end()) running->state = StageState::done;
  for (auto& st : stages_)
    if (st.state == StageState::pending) st.state = StageState::skipped;
}

JobOutcome Headless::outcome() const {
  std::lock_guard<std::mutex> g(m_);
  JobOutcome o;
  o.errors = errors_;
  o.recent.assign(recent_.begin(), recent_.end());
  for (size_t i = 0; i < stages_.size() && i < plan_.markers.size(); ++i) {
    if (stages_[i].state == StageState::running || stages_[i].state == StageState::failed) {
      o.failed = std::string(plan_.markers[i]);
      break;
    }
  }
  return o;
}

Reporter Headless::reporter() const {
  std::lock_guard<std::mutex> g(m_);
  return reporter_;
}

std::vector<Stage> Headless::stages() const {
  std::lock_guard<std::mutex> g(m_);
  return stages_;
}

std::vector<std::string> Headless::errors() const {
  std::lock_guard<std::mutex> g(m_);
  return errors_;
}

// ---- Lines ----

void Lines::line(const std::string& text) { out_(log_line(text)); }

void Lines::exit(int32_t code) {
  std::lock_guard<std::mutex> g(m_);
  if (exit_sender_) {
    exit_sender_->set_value(code);
    exit_sender_.reset();
  }
}

// ---- Ticker ----

Ticker::Ticker(std::function<void()> fn, std::chrono::milliseconds every) {
  thread_ = std::thread([this, fn = std::move(fn), every] {
    constexpr std::chrono::milliseconds kStep{100};
    std::chrono::milliseconds slept{0};
    while (!stop_.load()) {
      std::this_thread::sleep_for(kStep);
      if (stop_.load()) break;
      slept += kStep;
      if (slept >= every) {
        slept = std::chrono::milliseconds{0};
        fn();
      }
    }
  });
}

Ticker::~Ticker() { stop(); }

void Ticker::stop() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}


}  // namespace tor::setup
