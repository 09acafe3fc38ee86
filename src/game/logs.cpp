#include "game/logs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "saves/slots.hpp"
#include "settings/locations.hpp"

namespace tor::game {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kDefaultLimit = 512 * 1024;
constexpr uint64_t kMinLimit = 4096;
constexpr uint64_t kMaxLimit = 8 * 1024 * 1024;

}  // namespace

std::string clean_log_text(std::string bytes) { return lossy_utf8_owned(std::move(bytes)); }

namespace {

// Reads until the end of the file or `limit` bytes; the errno of a failed read otherwise.
Result<std::string> read_up_to(const fs::path& path, int fd, uint64_t limit) {
  std::string out;
  out.resize(static_cast<size_t>(limit));
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return file_error_bare(path, errno);
    }
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

// Writes all of `bytes`; the stamper ignores write errors, so a failure just ends the attempt.
// 0, or the error that stopped the write.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// How long the stamper waits for a raw file that had nothing new: short at first, so a game that
// writes a line now and then sees it in the log at once, growing to a cap that keeps an idle game's
// log within a hundredth of a second while costing a cheap read a hundred times a second.
constexpr std::chrono::microseconds kFirstWait{500};
constexpr std::chrono::microseconds kLongestWait{10000};

// The length of the bytes without a last character the cut left unfinished (a line is cut after
// a fixed number of bytes, which may fall inside a character).
size_t whole_chars(std::string_view b) {
  const size_t n = b.size();
  for (size_t back = 1; back <= 4 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(b[n - back]);
    if ((c & 0xC0) == 0x80) continue;
    const size_t need = (c & 0xE0) == 0xC0   ? 2
                        : (c & 0xF0) == 0xE0 ? 3
                        : (c & 0xF8) == 0xF0 ? 4
                                             : 1;
    return need > back ? n - back : n;
  }
  return n;
}

// One stamped line for the first kMaxLineBytes of a longer one, cut at a character boundary,
// with the mark that says so.
void cut_line(std::string_view head, std::string_view kept, std::string& out) {
  out += head;
  out.append(kept.substr(0, whole_chars(kept)));
  out += kLineCutMark;
  out += '\n';
}

}  // namespace

std::string stamp_line(double seconds, std::string_view line) {
  char head[48];
  std::snprintf(head, sizeof head, "[%8.2f] ", seconds);
  std::string out(head);
  out.append(line);
  return out;
}

void stamp_output(fs::path raw, int log_fd, std::chrono::steady_clock::time_point start,
                  std::shared_ptr<std::atomic<bool>> stop, fs::path log_path) {
  using Clock = std::chrono::steady_clock;
  bool told = false;
  auto write_log = [&](std::string_view bytes) {
    int e = write_all(log_fd, bytes);
    if (e == 0 || told) return;
    told = true;
    std::fprintf(stderr, "[launcher] the session log cannot be written: %s\n",
                 path_error(log_path, e).c_str());
  };
  int in = ::open(raw.c_str(), O_RDONLY | O_CLOEXEC);
  if (in >= 0) {
    // The unfinished last line of earlier reads (at most kMaxLineBytes), and the stamped lines of
    // this read. Once a line is cut, the rest of it up to its line feed is skipped, so memory
    // stays flat whatever the game prints.
    std::string pending, out;
    bool skipping = false;
    std::vector<char> buf(256 * 1024);
    auto wait = kFirstWait;
    for (;;) {
      bool stopping = stop->load();
      ssize_t n = ::read(in, buf.data(), buf.size());
      if (n <= 0) {
        if (stopping) break;
        std::this_thread::sleep_for(wait);
        wait = std::min(wait * 2, kLongestWait);
        continue;
      }
      wait = kFirstWait;
      // Every line of this read arrived by now: one stamp and one write for all of them. The
      // lines are cut straight from the read buffer; only an unfinished line is kept over.
      const std::string head =
          stamp_line(std::chrono::duration<double>(Clock::now() - start).count(), "");
      const char* p = buf.data();
      const char* const end = p + n;
      out.clear();
      auto next_nl = [&] {
        return static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      };
      const char* nl = next_nl();
      if (skipping) {
        if (!nl) continue;  // still inside the line that was cut
        skipping = false;
        p = nl + 1;
        nl = next_nl();
      }
      if (nl && !pending.empty()) {
        const size_t rest = static_cast<size_t>(nl - p);
        if (pending.size() + rest <= kMaxLineBytes) {
          out += head;
          out += pending;
          out.append(p, rest + 1);
        } else {
          pending.append(p, kMaxLineBytes - pending.size());
          cut_line(head, pending, out);
        }
        pending.clear();
        p = nl + 1;
        nl = next_nl();
      }
      for (; nl; nl = next_nl()) {
        const size_t len = static_cast<size_t>(nl - p);
        if (len <= kMaxLineBytes) {
          out += head;
          out.append(p, len + 1);
        } else {
          cut_line(head, std::string_view(p, kMaxLineBytes), out);
        }
        p = nl + 1;
      }
      // An unfinished line: kept until its line feed comes, unless it has outgrown the bound,
      // when its first kMaxLineBytes are written now with the mark and the rest is skipped.
      const size_t rest = static_cast<size_t>(end - p);
      if (pending.size() + rest <= kMaxLineBytes) {
        pending.append(p, rest);
      } else {
        pending.append(p, kMaxLineBytes - pending.size());
        cut_line(head, pending, out);
        pending.clear();
        skipping = true;
      }
      if (!out.empty()) write_log(out);
    }
    if (!pending.empty()) {
      pending = stamp_line(std::chrono::duration<double>(Clock::now() - start).count(), pending);
      pending += '\n';
      write_log(pending);
    }
    ::close(in);
  }
  ::close(log_fd);
  std::error_code ec;
  fs::remove(raw, ec);
}

uint64_t log_read_limit(std::optional<uint64_t> max_bytes) {
  if (!max_bytes) return kDefaultLimit;
  return std::min(std::max(*max_bytes, kMinLimit), kMaxLimit);
}

fs::path game_log_path(const platform::Host& host, GameState& game) {
  if (auto last = game.last_log.get()) return *last;
  return settings::play_dir(host, settings::load_settings_file(host)) / "last.log";
}

Result<GameLog> read_log_tail(const fs::path& path, uint64_t limit,
                              std::optional<uint64_t> offset) {
  GameLog log;
  log.path = path;
  // Opened without blocking and read only when it is a regular file: a FIFO in the log's place
  // would stall the UI thread that polls the log, a link to /dev/zero would never end.
  int open_errno = 0;
  auto file = platform::open_regular_file(path, &open_errno);
  if (!file && open_errno != 0) return log;
  if (!file) {
    // The system's text alone, as for the other failures of an opened log.
    const std::string prefix = path_text(path) + ": ";
    Error e = file.failure();
    if (e.text.starts_with(prefix)) e.text.erase(0, prefix.size());
    return e;
  }
  const int fd = file->fd();
  log.exists = true;
  log.size = file->size();
  log.modified = platform::mtime(path);

  // What the caller has already read stays unread; a file cut below it starts again from 0.
  const bool carry_on = offset && *offset <= log.size && log.size - *offset <= limit;
  std::string bytes;
  if (carry_on) {
    log.start = *offset;
    if (log.start > 0 && ::lseek(fd, static_cast<off_t>(log.start), SEEK_SET) < 0)
      return file_error_bare(path, errno);
    auto r = read_up_to(path, fd, log.size - log.start);
    if (!r) return r.failure();
    bytes = std::move(*r);
  } else if (log.size > limit) {
    log.truncated = true;
    log.start = log.size - limit;
    if (::lseek(fd, static_cast<off_t>(log.start), SEEK_SET) < 0)
      return file_error_bare(path, errno);
    auto r = read_up_to(path, fd, limit);
    if (!r) return r.failure();
    bytes = std::move(*r);
    // The cut usually falls inside a line; start at the next whole one.
    if (auto nl = bytes.find('\n'); nl != std::string::npos) {
      bytes.erase(0, nl + 1);
      log.start += nl + 1;
    }
  } else {
    auto r = read_up_to(path, fd, limit);
    if (!r) return r.failure();
    bytes = std::move(*r);
  }
  if (offset) {
    // Whole lines only, so what a later read appends never splits a line or a character.
    const size_t nl = bytes.rfind('\n');
    bytes.resize(nl == std::string::npos ? 0 : nl + 1);
  }
  log.next = log.start + bytes.size();
  log.text = clean_log_text(std::move(bytes));
  return log;
}

Result<GameLog> read_game_log(const platform::Host& host, GameState& game,
                              std::optional<uint64_t> max_bytes, std::optional<uint64_t> offset) {
  return read_log_tail(game_log_path(host, game), log_read_limit(max_bytes), offset);
}

std::map<std::string, fs::path> log_paths(const platform::Host& host, GameState& game) {
  settings::Settings s = settings::load_settings_file(host);
  fs::path play = settings::play_dir(host, s);
  return {
      {"data", settings::data_root(host)},
      {"game", game_log_path(host, game)},
      {"install", settings::install_log_path(host)},
      {"play", play},
      {"saves", saves::save_locations(host, s).port},
      {"sessions", play / "logs"},
  };
}

}  // namespace tor::game
