#pragma once
// How long the player played and how each session ended, kept in playtime.json in the data
// folder. Every change is a read, a merge and a write under an exclusive lock on playtime.lock,
// so two launchers on one home (a window and a headless start, say) never lose each other's
// sessions. A session is written when it starts and its length at least every 30 seconds while
// it runs; one whose writer died before writing its end is settled as "lost" by the next reader.
//
// Lengths come from a clock that neither jumps with the wall clock nor counts system sleep; the
// start is the wall-clock time only so it can be shown, and a session's end time is its start
// plus its length.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.hpp"
#include "platform/process.hpp"

namespace tor::game::playtime {

namespace fs = std::filesystem;

// Finished sessions listed one by one, newest first; older ones live on in the totals only.
inline constexpr size_t kRecent = 50;
// Far above any real file (fifty records are a few kilobytes); a bigger one is set aside.
inline constexpr uint64_t kMaxFileBytes = 1u << 20;
// How often a running session's length is written.
inline constexpr int kProgressSeconds = 15;

struct Record {
  std::string id;
  uint64_t start = 0;    // Unix seconds when the game started
  uint64_t seconds = 0;  // how long its process group lived, sleep not counted
  std::string kind = "campaign";  // "campaign" or "online"
  bool debug = false;
  // "running" until the end is known: "closed", "crashed", "stopped" or "lost".
  std::string end = "running";
  std::optional<int> code;    // the exit code; -1 when a signal ended the game; none when unknown
  std::optional<int> signal;  // the signal that ended the game
  std::string log;            // the session's log, wherever it was last moved to
  // The process whose end, with no end written, makes the session lost (the launcher watching
  // it, or the game itself in a headless start), told from a later one with its id by its token.
  int64_t owner = 0;
  uint64_t owner_token = 0;

  bool operator==(const Record&) const = default;
};

struct File {
  uint64_t earlier_seconds = 0;   // sessions no longer listed
  uint64_t earlier_sessions = 0;
  uint64_t last_played = 0;       // when the last session ended (Unix seconds), 0 before any
  std::vector<Record> sessions;   // newest first; running ones are never dropped

  bool operator==(const File&) const = default;
};

fs::path file_path(const platform::Host& host);

// Under the lock: reads the file (a damaged or oversized one is set aside with one line on
// standard error, and counting starts again), settles the sessions whose owner is gone as "lost",
// applies `change` (which answers whether it changed anything) and writes the file back when
// anything changed. Missing folders are created only when there is something to write. False when
// the file could not be locked or written; a game never waits on that.
bool update(const platform::Host& host, const std::function<bool(File&)>& change);

// A new running session owned by `owner` (its id filled in); its id, or nothing when it could not
// be written.
std::optional<std::string> begin(const platform::Host& host, Record r, pid_t owner);
// A running session's length so far.
void progress(const platform::Host& host, const std::string& id, uint64_t seconds);
struct Ending {
  std::string end;
  std::optional<int> code, signal;
};
// The end of a session: its length, how it ended. Ignored for a session already ended.
void finish(const platform::Host& host, const std::string& id, uint64_t seconds, const Ending& e);
// Removes a session that never started (the game could not be run).
void forget(const platform::Host& host, const std::string& id);
// A session log moved (archived at the next start): sessions that named `from` now name `to`.
// Writes nothing when no session names it (and never creates the file).
void relink(const platform::Host& host, const fs::path& from, const fs::path& to);

// How a session of the window ended: "lost" when the launcher closes while the game runs or the
// wait failed, "stopped" when the launcher sent the stop, otherwise "closed" for exit code 0 and
// "crashed" for any other code or a signal.
Ending ending(const std::optional<platform::ExitStatus>& status, bool stop_sent, bool closing);

struct History {
  uint64_t total_seconds = 0;
  uint64_t sessions = 0;
  uint64_t last_played = 0;
  std::vector<Record> recent;  // finished sessions, newest first, at most kRecent
};
// The totals and the recent finished sessions (running ones are counted once they end); a log
// that no longer exists is given as "".
History history(const platform::Host& host);

// Times one session of the window and writes its progress: made when the game has started.
class Timer {
 public:
  Timer() = default;
  // Starts a record when tracking is on; does nothing otherwise.
  Timer(const platform::Host& host, bool track, Record r);
  bool active() const { return id_.has_value(); }
  uint64_t seconds() const;
  void progress() const;
  void finish(const Ending& e) const;

 private:
  platform::Host host_;
  std::optional<std::string> id_;
  uint64_t start_ms_ = 0;
};

// Headless starts: the launcher becomes the game, so no thread of it can see the end. Before the
// process image is replaced, `watch_exec` begins the record (owned by this very process, which
// keeps its id and start time through the exec) and starts a detached watcher process that polls
// whether the game still lives, writes its length, and writes its end once it has gone. The
// watcher is not the game's parent and cannot learn its exit status: the end is "closed" with no
// code, or "crashed" with no code when the system wrote a crash report of the game after its
// start. Returns a handle to give to `exec_failed` when the exec fails (the record is then
// forgotten and the watcher ends); an empty one when nothing is watched (tracking off, or nothing
// could be written).
struct ExecWatch {
  int fd = -1;  // close-on-exec: its closing by the exec tells the watcher the game runs
  std::string id;
};
ExecWatch watch_exec(const platform::Host& host, bool track, const std::string& kind,
                     const fs::path& log);
void exec_failed(const platform::Host& host, ExecWatch& w);

}  // namespace tor::game::playtime
