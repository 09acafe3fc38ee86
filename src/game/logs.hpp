#pragma once
// The game's session log as the window shows it, and the folders a user may want to open.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "game/state.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/host.hpp"
#include "settings/settings.hpp"

namespace tor::game {

// The tail of a log file. `size` is the whole file's, not the length of `text`.
struct GameLog {
  std::filesystem::path path;
  bool exists = false;
  uint64_t size = 0;
  uint64_t modified = 0;
  std::string text;  // valid UTF-8
  bool truncated = false;
  // Where `text` begins in the file, and where the next read from an offset carries on.
  uint64_t start = 0;
  uint64_t next = 0;
};

// The bytes of a log as UTF-8 text, each invalid sequence replaced by U+FFFD as lossy_utf8 does,
// in one pass: ASCII is skipped eight bytes at a time, and valid text is handed back as it came,
// without a copy.
std::string clean_log_text(std::string bytes);

// Bytes of the tail to show: the default 512 KiB, or what the caller asks raised to 4 KiB and
// capped at 8 MiB, so a poll every two seconds never reads more than that whatever the file's size.
uint64_t log_read_limit(std::optional<uint64_t> max_bytes);

// The log of the latest session started in this run, else play folder/last.log (the previous
// run's log stays visible until the first start).
std::filesystem::path game_log_path(const platform::Host& host, GameState& game);

// At most `limit` bytes from the end of the file, cut to begin with a whole line when the file is
// longer. A file that cannot be opened is reported as absent, not as an error; metadata, seek and
// read failures give the system's error text.
//
// With an `offset` (the `next` of an earlier read), only what the file gained since then is read,
// in whole lines: `start` is the offset, and a line still being written waits for the next read.
// When the file is now shorter than the offset (it was cut or replaced), or gained more than the
// limit, the answer is the tail again, in whole lines, and `start` says where it begins.
Result<GameLog> read_log_tail(const std::filesystem::path& path, uint64_t limit,
                              std::optional<uint64_t> offset = std::nullopt);
Result<GameLog> read_game_log(const platform::Host& host, GameState& game,
                              std::optional<uint64_t> max_bytes,
                              std::optional<uint64_t> offset = std::nullopt);

// data, game, install, play, saves and sessions, keyed in byte order.
std::map<std::string, std::filesystem::path> log_paths(const platform::Host& host,
                                                       GameState& game);

// "[   12.34] line" — the stamp of one log line, seconds since the start.
std::string stamp_line(double seconds, std::string_view line);

// The longest line the log keeps. A longer one (a game printing without line feeds) is written as
// its first kMaxLineBytes, cut at a character boundary, followed by kLineCutMark; the rest of it
// up to its line feed is dropped.
inline constexpr size_t kMaxLineBytes = 64 * 1024;
inline constexpr std::string_view kLineCutMark = " [\u2026line cut]";

// The log stamper of a session: copies the raw output file into the log (`log_fd`, closed at the
// end) as it grows, each line stamped with the seconds since `start`; ends once `stop` is set and
// nothing more is left to read, then deletes the raw file. The lines of one read share one stamp
// and one write, and an idle raw file is polled within milliseconds, so a flood costs little
// more than copying it and a quiet game's lines still show up at once. It holds at most one
// read and one unfinished line (kMaxLineBytes) whatever the game prints: a line cut at the bound
// is written at once. A log that stops taking lines (a disk that fills) costs one line on
// standard error naming `log_path`; the raw file is still drained.
void stamp_output(std::filesystem::path raw, int log_fd, std::chrono::steady_clock::time_point start,
                  std::shared_ptr<std::atomic<bool>> stop, std::filesystem::path log_path);

}  // namespace tor::game
