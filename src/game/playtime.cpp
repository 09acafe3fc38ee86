/*
 * Keeps the play history in playtime.json: records of single sessions plus totals for older ones.
 * Changes go through update(), which takes the lock, loads the file, settles sessions whose owner
 * is gone, applies the caller's change, folds old sessions into the totals and replaces the file
 * if something differs. A session is entered by begin(), advanced by progress() and closed by
 * finish(), or removed by forget(). Timer takes these steps from a process that outlives the
 * session's end; watch_exec() leaves them to a detached process, because its caller is about to
 * become the game through exec.
 */
#include "game/playtime.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/json.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "platform/files.hpp"
#include "platform/liveness.hpp"
#include "platform/posix.hpp"
#include "report/archive.hpp"
#include "settings/locations.hpp"

namespace tor::game::playtime {

namespace {

const char* const kFile = "playtime.json";

// Holds the exclusive lock on playtime.lock for its lifetime. flock locks belong to the open
// file, so two threads of one process exclude each other as two processes do.
class FileLock {
 public:
  explicit FileLock(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return;
    // Waits without a time limit for another holder. A signal only restarts the wait; another
    // error leaves fd_ at -1, and update() then returns false without reading the file.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Unset codes and signals are still written as keys, because record_from() takes an absent key for
// damage. The two functions have to change together.
json to_json(const Record& r) {
  return json{{"id", r.id},         {"start", r.start},   {"seconds", r.seconds},
              {"kind", r.kind},     {"debug", r.debug},   {"end", r.end},
              {"code", or_null(r.code)}, {"signal", or_null(r.signal)}, {"log", r.log},
              {"owner", r.owner},   {"ownerToken", r.owner_token}};
}

json to_json(const File& f) {
  json list = json::array();
  for (const auto& r : f.sessions) list.push_back(to_json(r));
  return json{{"earlierSeconds", f.earlier_seconds},
              {"earlierSessions", f.earlier_sessions},
              {"lastPlayed", f.last_played},
              {"sessions", std::move(list)}};
}

// A new ending has to be added here too, or the next read rejects its record and sets the whole
// file aside.
bool is_end(const std::string& e) {
  return e == "running" || e == "closed" || e == "crashed" || e == "stopped" || e == "lost";
}

// Strict: anything of another shape makes the whole file damaged.
std::optional<Record> record_from(const json& j) {
  if (!j.is_object()) return std::nullopt;
  auto u64 = [&](const char* k, uint64_t& out) {
    auto it = j.find(k);
    if (it == j.end() || !it->is_number_unsigned()) return false;
    out = it->get<uint64_t>();
    return true;
  };
  auto text = [&](const char* k, std::string& out) {
    auto it = j.find(k);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto opt_int = [&](const char* k, std::optional<int>& out) {
    auto it = j.find(k);
    if (it == j.end()) return false;
    if (it->is_null()) return true;
    if (!it->is_number_integer()) return false;
    int64_t v = it->get<int64_t>();
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int>(v);
    return true;
  };
  Record r;
  uint64_t owner = 0;
  auto debug = j.find("debug");
  if (!text("id", r.id) || !u64("start", r.start) || !u64("seconds", r.seconds) ||
      !text("kind", r.kind) || debug == j.end() || !debug->is_boolean() || !text("end", r.end) ||
      !opt_int("code", r.code) || !opt_int("signal", r.signal) || !text("log", r.log) ||
      !u64("owner", owner) || !u64("ownerToken", r.owner_token))
    return std::nullopt;
  // The owner is bounded because settle_lost() casts it to pid_t, where a wider value could turn
  // into another process's id.
  if ((r.kind != "campaign" && r.kind != "online") || !is_end(r.end) || owner > INT32_MAX)
    return std::nullopt;
  r.debug = debug->get<bool>();
  r.owner = static_cast<int64_t>(owner);
  return r;
}

std::optional<File> file_from(const json& j) {
  if (!j.is_object()) return std::nullopt;
  File f;
  for (auto [key, out] : {std::pair{"earlierSeconds", &f.earlier_seconds},
                          std::pair{"earlierSessions", &f.earlier_sessions},
                          std::pair{"lastPlayed", &f.last_played}}) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
    *out = it->get<uint64_t>();
  }
  auto list = j.find("sessions");
  if (list == j.end() || !list->is_array()) return std::nullopt;
  for (const auto& item : *list) {
    auto r = record_from(item);
    if (!r) return std::nullopt;
    f.sessions.push_back(std::move(*r));
  }
  return f;
}

// Renames a file that cannot be used out of the way, so what it held can still be looked at, and
// says so once.
void set_aside(const fs::path& p, const std::string& why) {
  fs::path target = p;
  target += ".damaged-" + stamp(now_secs());
  // A rename would silently replace an existing target, so a taken name gets the suffix -2, then
  // -3 and so on.
  for (int n = 2; platform::present(target); ++n) {
    target = p;
    target += ".damaged-" + stamp(now_secs()) + "-" + std::to_string(n);
  }
  std::error_code ec;
  fs::rename(p, target, ec);
  if (ec)
    std::fprintf(stderr, "[launcher] %s %s and could not be set aside (%s): counting starts again\n",
                 path_text(p).c_str(), why.c_str(), ec.message().c_str());
  else
    std::fprintf(stderr, "[launcher] %s %s: set aside as %s, counting starts again\n",
                 path_text(p).c_str(), why.c_str(), path_text(target.filename()).c_str());
}

File read_locked(const fs::path& p) {
  if (!platform::present(p)) return {};
  auto text = platform::read_regular_file(p, kMaxFileBytes);
  if (!text) {
    set_aside(p, "cannot be read (" + text.error() + ")");
    return {};
  }
  auto parsed = parse_strict(*text);
  std::optional<File> f;
  if (parsed) f = file_from(*parsed);
  if (!f) {
    set_aside(p, "is damaged");
    return {};
  }
  return std::move(*f);
}

// Ends the running sessions whose owner process no longer exists. The token is compared along with
// the pid, since the system reuses pids.
bool settle_lost(File& f) {
  bool changed = false;
  for (auto& r : f.sessions) {
    if (r.end != "running") continue;
    if (platform::same_process_alive(static_cast<pid_t>(r.owner), r.owner_token)) continue;
    r.end = "lost";
    // The seconds are those last saved: a start of 1000 with 120 saved gives 1120. The maximum
    // keeps a later time from another session.
    f.last_played = std::max(f.last_played, r.start + r.seconds);
    changed = true;
  }
  return changed;
}

// Finished sessions beyond the listed ones move into the totals.
void trim(File& f) {
  size_t finished = 0;
  for (auto it = f.sessions.begin(); it != f.sessions.end();) {
    // Running sessions are kept and not counted. begin() inserts at the front, so the newest come
    // first: if kRecent were 2, the order finished, running, finished, finished would lose only
    // its last entry to the totals.
    if (it->end == "running" || ++finished <= kRecent) {
      ++it;
      continue;
    }
    f.earlier_seconds += it->seconds;
    f.earlier_sessions += 1;
    it = f.sessions.erase(it);
  }
}

Record* find(File& f, const std::string& id) {
  for (auto& r : f.sessions)
    if (r.id == id) return &r;
  return nullptr;
}

// Start, pid and a counter, such as 1000-42-1: the counter separates sessions begun in the same
// second by one process, the pid those of different processes.
std::string new_id(uint64_t start) {
  static std::atomic<unsigned> counter{0};
  return std::to_string(start) + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1) + 1);
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

fs::path file_path(const platform::Host& host) { return settings::data_root(host) / kFile; }

// While there is no file, `change` runs first on an empty File and then again on the locked one,
// so it must bear being called twice. Its result counts only in that first call; afterwards the
// comparison with `before` decides whether to write.
bool update(const platform::Host& host, const std::function<bool(File&)>& change) {
  const fs::path p = file_path(host);
  if (!platform::present(p)) {
    // Nothing recorded yet: a change that adds nothing leaves no file and no folder behind.
    File empty;
    if (!change(empty)) return true;
  }
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  // The lock has a file of its own because playtime.json is renamed away or replaced while the
  // lock is held.
  FileLock lock(p.parent_path() / "playtime.lock");
  if (!lock.held()) return false;
  File f = read_locked(p);
  const File before = f;
  settle_lost(f);
  change(f);
  trim(f);
  // A damaged file that was set aside leaves nothing at this path, so even an unchanged, empty
  // history is written then.
  if (f == before && platform::present(p)) return true;
  // One fixed temporary name is enough, as only the holder of the lock gets here.
  fs::path tmp = p;
  tmp += ".tmp";
  return platform::replace_file(p, pretty(to_json(f)), tmp).ok();
}

std::optional<std::string> begin(const platform::Host& host, Record r, pid_t owner) {
  auto token = platform::process_token(owner);
  if (!token) return std::nullopt;
  r.id = new_id(r.start);
  r.end = "running";
  r.owner = owner;
  r.owner_token = *token;
  if (!update(host, [&](File& f) {
        f.sessions.insert(f.sessions.begin(), r);
        return true;
      }))
    return std::nullopt;
  return r.id;
}

void progress(const platform::Host& host, const std::string& id, uint64_t seconds) {
  (void)update(host, [&](File& f) {
    Record* r = find(f, id);
    if (!r || r->end != "running" || r->seconds == seconds) return false;
    r->seconds = seconds;
    return true;
  });
}

void finish(const platform::Host& host, const std::string& id, uint64_t seconds, const Ending& e) {
  (void)update(host, [&](File& f) {
    // For a session from watch_exec() the owner is the game itself, already gone by now, so
    // settle_lost() may have marked it lost earlier in this same update. Accepting only "running"
    // would drop its real ending.
    Record* r = find(f, id);
    // A session settled as lost meanwhile (its owner looked gone) still gets its true end.
    if (!r || (r->end != "running" && r->end != "lost")) return false;
    r->seconds = seconds;
    r->end = e.end;
    r->code = e.code;
    r->signal = e.signal;
    f.last_played = r->start + r->seconds;
    return true;
  });
}

void forget(const platform::Host& host, const std::string& id) {
  (void)update(host, [&](File& f) {
    auto before = f.sessions.size();
    std::erase_if(f.sessions, [&](const Record& r) { return r.id == id; });
    return f.sessions.size() != before;
  });
}

void relink(const platform::Host& host, const fs::path& from, const fs::path& to) {
  if (!platform::present(file_path(host))) return;
  const std::string a = path_text(from), b = path_text(to);
  (void)update(host, [&](File& f) {
    bool changed = false;
    // Only an exactly equal path is changed; a log inside a moved folder needs its own call.
    for (auto& r : f.sessions)
      if (r.log == a) {
        r.log = b;
        changed = true;
      }
    return changed;
  });
}

Ending ending(const std::optional<platform::ExitStatus>& status, bool stop_sent, bool closing) {
  if (closing || !status) return {"lost", std::nullopt, std::nullopt};
  Ending e;
  e.code = status->code_or_minus_one();
  e.signal = status->signal;
  // A requested stop wins over the exit code: code 0 after a stop is "stopped", without one
  // "closed". A nonzero code or a death by signal counts as "crashed".
  if (stop_sent) e.end = "stopped";
  else if (status->code && *status->code == 0) e.end = "closed";
  else e.end = "crashed";
  return e;
}

History history(const platform::Host& host) {
  File seen;
  (void)update(host, [&](File& f) {
    // The copy is taken after lost sessions were settled, so they are included. Returning false
    // does not prevent that settling from being saved. If the lock fails, the history stays empty.
    seen = f;
    return false;
  });
  History h;
  h.total_seconds = seen.earlier_seconds;
  h.sessions = seen.earlier_sessions;
  h.last_played = seen.last_played;
  for (auto& r : seen.sessions) {
    if (r.end == "running") continue;
    h.total_seconds += r.seconds;
    h.sessions += 1;
    if (h.recent.size() >= kRecent) continue;
    // The link is cleared in the returned copy only; the file keeps the path.
    if (!r.log.empty() && !platform::is_file(fs::path(r.log))) r.log.clear();
    h.recent.push_back(r);
  }
  return h;
}

Timer::Timer(const platform::Host& host, bool track, Record r)
    : host_(host), start_ms_(platform::awake_millis()) {
  // Without tracking, or when begin() fails, id_ stays empty and progress() and finish() do
  // nothing.
  if (track) id_ = begin(host_, std::move(r), ::getpid());
}

uint64_t Timer::seconds() const { return (platform::awake_millis() - start_ms_) / 1000; }

void Timer::progress() const {
  if (id_) playtime::progress(host_, *id_, seconds());
}

void Timer::finish(const Ending& e) const {
  if (id_) playtime::finish(host_, *id_, seconds(), e);
}

namespace {

// The detached watcher of a headless session: never returns.
[[noreturn]] void watch_game(const platform::Host& host, const std::string& id, pid_t game,
                             uint64_t token, uint64_t start, uint64_t start_ms, int ready_fd) {
  // Wait for the exec: its close-on-exec end closing says the game runs; a byte says it failed.
  char c = 0;
  ssize_t n;
  do n = ::read(ready_fd, &c, 1);
  while (n < 0 && errno == EINTR);
  ::close(ready_fd);
  // exec_failed() has already removed the record, so there is nothing to finish.
  if (n == 1) ::_exit(0);
  auto secs = [&] { return (platform::awake_millis() - start_ms) / 1000; };
  uint64_t written = 0;
  while (platform::same_process_alive(game, token)) {
    pause_ms(200);
    if (secs() >= written + kProgressSeconds) {
      written = secs();
      progress(host, id, written);
    }
  }
  // Taken before the search below, whose pauses can add four seconds that nobody played.
  const uint64_t length = secs();
  // The system writes a crash report a moment after a crash; the only sign of one we can see.
  Ending e{"closed", std::nullopt, std::nullopt};
  for (int i = 0; i < 5; ++i) {
    if (i > 0) pause_ms(1000);
    if (report::find_crash_report(host.crash_reports(), {"TorvaneRecomp", "Torvane"}, start)) {
      e.end = "crashed";
      break;
    }
  }
  finish(host, id, length, e);
  ::_exit(0);
}

}  // namespace

ExecWatch watch_exec(const platform::Host& host, bool track, const std::string& kind,
                     const fs::path& log) {
  if (!track) return {};
  // exec keeps the pid, so the caller's own pid is the one the game will have.
  const pid_t game = ::getpid();
  auto token = platform::process_token(game);
  if (!token) return {};
  Record r;
  r.start = now_secs();
  r.kind = kind;
  r.log = path_text(log);
  const uint64_t start_ms = platform::awake_millis();
  auto id = begin(host, r, game);
  if (!id) return {};
  int fds[2];
  // The watcher sees the end of the pipe only once every write end is closed, which is why it
  // closes its own copy of fds[1] after the fork.
  if (platform::pipe_cloexec(fds) != 0) {
    forget(host, *id);
    return {};
  }
  // Empties the stdio buffers first, so the forked processes hold no copy of pending output.
  std::fflush(nullptr);
  pid_t first = ::fork();
  if (first == 0) {
    // In a session of its own and reparented once its parent ends, so nothing that stops the
    // caller's terminal or process group ends it, and the game never has to reap it.
    ::setsid();
    // The middle process exits at once. If this second fork fails it exits too, and with no
    // watcher the record stays running until a later update settles it as lost.
    if (::fork() != 0) ::_exit(0);
    ::close(fds[1]);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0)
      for (int i = 0; i < 3; ++i) ::dup2(null, i);
    platform::close_descriptors_from_3(fds[0]);
    watch_game(host, *id, game, *token, r.start, start_ms, fds[0]);
  }
  ::close(fds[0]);
  if (first < 0) {
    ::close(fds[1]);
    forget(host, *id);
    return {};
  }
  int st = 0;
  // Reaps the middle process here, so the game does not inherit a zombie child.
  while (::waitpid(first, &st, 0) < 0 && errno == EINTR) {
  }
  return ExecWatch{fds[1], *id};
}

void exec_failed(const platform::Host& host, ExecWatch& w) {
  if (w.fd < 0) return;
  // The record goes before the pipe is touched: should this process die before writing the byte,
  // the watcher would see a plain close, but its finish() would find no record to change.
  forget(host, w.id);
  (void)!::write(w.fd, "x", 1);
  ::close(w.fd);
  w.fd = -1;
}

}  // namespace tor::game::playtime
