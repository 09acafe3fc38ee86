#pragma once
// What the game subsystem keeps between commands: the running game, the gate that keeps a start
// and a saves operation apart, the current log and debug report, and the threads that watch a
// session. Independent slots, each behind its own lock; the only nestings allowed are job before
// debug_report and job before gate.
#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "common/guarded.hpp"
#include "common/workers.hpp"

namespace tor::game {

struct DebugReport {
  std::filesystem::path folder;
  bool live = false;
};

// Who holds the game gate: a game start being prepared or a saves operation. They exclude each
// other (and a second of their own kind) for the whole of their work, yet no lock is held that
// long: whoever comes second is refused at once instead of waiting.
enum class GateHolder { none, start, saves };

struct GameState {
  Guarded<std::optional<pid_t>> job;  // the game the launcher started
  Guarded<GateHolder> gate;           // taken and checked with job held
  Guarded<std::optional<std::filesystem::path>> last_log;
  Guarded<std::optional<DebugReport>> debug_report;
  // The game the launcher sent its stop to, so its end is recorded as stopped, not crashed.
  Guarded<std::optional<pid_t>> stop_sent;
  // Session watchers, tickers and delayed stops. Last, so they are stopped and joined before the
  // slots they use go away.
  Workers threads;
};

// A game of the launcher runs, or one is being started (its start is past the first checks and
// prepares the run): either way nothing may change what it uses.
inline bool in_play(GameState& game) {
  auto job = game.job.lock();
  return job->has_value() || game.gate.get() == GateHolder::start;
}

}  // namespace tor::game
