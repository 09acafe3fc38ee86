#include "game/logs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

// Closes the descriptor on every return path.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads until the end of the file or `limit` bytes; the errno of a failed read otherwise.
Result<std::string> read_up_to(int fd, uint64_t limit) {
  std::string out;
  out.resize(static_cast<size_t>(limit));
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

}  // namespace

json to_json(const GameLog& log) {
  return json{{"path", path_text(log.path)}, {"exists", log.exists}, {"size", log.size},
              {"modified", log.modified},    {"text", log.text},     {"truncated", log.truncated}};
}

uint64_t log_read_limit(std::optional<uint64_t> max_bytes) {
  if (!max_bytes) return kDefaultLimit;
  return std::min(std::max(*max_bytes, kMinLimit), kMaxLimit);
}

fs::path game_log_path(const platform::Host& host, app::AppState& state) {
  if (auto last = state.last_log.get()) return *last;
  return settings::play_dir(host, settings::load_settings_file(host)) / "last.log";
}

Result<GameLog> read_log_tail(const fs::path& path, uint64_t limit) {
  GameLog log;
  log.path = path;
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return log;

  struct stat st;
  if (::fstat(f.fd, &st) != 0) return err(errno_text(errno));
  log.exists = true;
  log.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  log.modified = platform::mtime(path);

  std::string bytes;
  if (log.size > limit) {
    log.truncated = true;
    if (::lseek(f.fd, static_cast<off_t>(log.size - limit), SEEK_SET) < 0)
      return err(errno_text(errno));
    auto r = read_up_to(f.fd, limit);
    if (!r) return Error{r.error()};
    bytes = std::move(*r);
    // The cut usually falls inside a line; start at the next whole one.
    if (auto nl = bytes.find('\n'); nl != std::string::npos) bytes.erase(0, nl + 1);
  } else {
    auto r = read_up_to(f.fd, limit);
    if (!r) return Error{r.error()};
    bytes = std::move(*r);
  }
  log.text = lossy_utf8(bytes);
  return log;
}

Result<GameLog> read_game_log(const platform::Host& host, app::AppState& state,
                              std::optional<uint64_t> max_bytes) {
  return read_log_tail(game_log_path(host, state), log_read_limit(max_bytes));
}

std::map<std::string, fs::path> log_paths(const platform::Host& host, app::AppState& state) {
  settings::Settings s = settings::load_settings_file(host);
  fs::path play = settings::play_dir(host, s);
  return {
      {"data", settings::data_root(host)},
      {"game", game_log_path(host, state)},
      {"install", settings::install_log_path(host)},
      {"play", play},
      {"saves", saves::save_locations(host, s).port},
      {"sessions", play / "logs"},
  };
}

}  // namespace tor::game
