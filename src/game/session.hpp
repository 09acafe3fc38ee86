#pragma once
// Starting, watching and stopping the game. A start is planned (play_run), then spawned as the
// leader of its own process group with its output stamped into the session log; a watcher tells
// the page when it ends.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <functional>

#include "common/result.hpp"
#include "events/sink.hpp"
#include "game/launch.hpp"
#include "game/logs.hpp"
#include "game/state.hpp"
#include "platform/host.hpp"
#include "platform/process.hpp"
#include "settings/locations.hpp"

namespace tor::game {

struct GameRun {
  std::vector<std::string> argv;
  EnvList env;
  std::vector<std::string> clear;  // inherited variables to remove
  fs::path play;
  std::optional<fs::path> report;
  fs::path disc;
  std::optional<fs::path> port;
  std::optional<settings::Builds> builds;
  bool online = false;  // the online variant (for the session's record)
};

struct PlayFacts {
  std::optional<std::string> backup, backup_error;
  // The saves sync before the start: why it failed, and the slots left in conflict.
  std::optional<std::string> sync_error;
  std::vector<std::string> sync_conflicts;
  std::optional<fs::path> report;
  std::optional<std::string> mounted;
  bool first_boot = false;
};

struct Refusal {
  int kind = 0;  // 0 not ready, 1 the disc, 2 the debug report
  std::string text;
  Code code = Code::failed;
  Details details = {};

  Error error() const { return err(code, text, details); }
};

struct Planned {
  GameRun run;
  PlayFacts facts;
};

// A refusal or the plan; `refusal` is set exactly when the plan is not usable.
struct PlanResult {
  std::optional<Planned> plan;
  std::optional<Refusal> refusal;
};

// Before a start, with a sync folder chosen: the other Macs' saves in, this one's out. Called
// holding the start gate; never stops the start: the answer is why it failed (also logged), and
// `conflicts` receives the slots left waiting for the player.
std::optional<std::string> sync_before_start(const platform::Host& host, const settings::Settings& s,
                                             std::vector<std::string>* conflicts);
PlanResult play_run(const platform::Host& host, const settings::Settings& s, bool diagnostic);

platform::Command game_command(const platform::Host& host, const std::vector<std::string>& argv,
                               const EnvList& env, const std::vector<std::string>& clear,
                               const fs::path& cwd);

struct SessionLogs {
  fs::path log;
  std::optional<fs::path> previous;
  // Why this session's log cannot be written (the path and the system's reason), when it cannot:
  // the game starts all the same, and the player is told.
  std::optional<std::string> log_error = std::nullopt;
};
Result<SessionLogs> session_log(const platform::Host& host, const fs::path& play,
                                const std::optional<fs::path>& report);

// Who hears about a session: the game's state, the page (events may be null: nothing is shown),
// and whoever must know when a game that was not a debug session ends (may be empty).
struct SessionContext {
  platform::Host host;
  GameState* game = nullptr;
  events::SinkRef events;
  std::function<void(int code)> on_end;
  // What else keeps a start out, asked once the start holds the game gate: the refusal text while
  // something rewrites the game (an install, a rebuild, a source update; the start is refused as
  // job_running), nothing otherwise. Who starts that work checks in_play under its own job lock,
  // so the two never both go ahead.
  std::function<std::optional<std::string>()> start_blocker = {};
  // The lines "Check my Mac" gives, for a debug session's system.txt (may be empty: none).
  std::function<std::string()> system_checks = {};
};

// Starts the run; `job` is the held job slot (released once the process id is in it). A watcher
// owned by the game's state waits for the game, emits "game-exit" with its code, and for a debug
// session completes the report and emits "report-changed".
Result<SessionLogs> spawn_game(const SessionContext& ctx, Guarded<std::optional<pid_t>>::Locked& job,
                               const GameRun& run);

struct PlayStarted {
  SessionLogs logs;
  PlayFacts facts;
};
// The play command: refuses while a game runs, plans, starts.
Result<PlayStarted> play(const SessionContext& ctx, bool diagnostic);
// Takes the game gate for a start, or answers why not: "game-running" while a game runs or is
// being started, a busy text while a saves operation runs, the start blocker's text while the
// game is being rebuilt (the gate is then given back).
std::optional<Error> start_refusal(const SessionContext& ctx);
// SIGTERM to the game's process group, SIGKILL 8 seconds later if any process of it is left. The
// session (and the job) lasts until the whole group has ended, whatever its leader does.
void stop_game(GameState& game);

// Appends an event to a report's index with the current time; a lost event is not an error.
void session_event(const fs::path& folder, std::string_view name, std::string_view detail);

// The end of a debug session: the exit event, and for a game that crashed or failed without the
// user stopping it, the system's crash report copied in (looked for `attempts` times, a second
// apart, since the system writes it a little after the crash). `status` is nothing when the wait
// failed.
void session_exit(const platform::Host& host, const fs::path& folder,
                  const std::optional<platform::ExitStatus>& status, uint64_t start_secs,
                  int attempts = 20);

}  // namespace tor::game
