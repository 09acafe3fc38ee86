#pragma once
// Is the game running? Asked before anything that must not happen under a running game.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "game/state.hpp"
#include "platform/host.hpp"
#include "platform/process.hpp"
#include "saves/slots.hpp"
#include "settings/settings.hpp"

namespace tor::game {

inline constexpr const char* kGameProcess = "TorvaneRecomp";

// A process test started at once and answered later, so that the pgrep overlaps other work.
class ProcessQuery {
 public:
  ProcessQuery(const platform::Host& host, const std::string& name);
  ~ProcessQuery();
  ProcessQuery(const ProcessQuery&) = delete;
  ProcessQuery& operator=(const ProcessQuery&) = delete;
  // Waits for the answer; false when pgrep could not run. Ask once.
  bool running();

 private:
  std::optional<platform::Child> child_;
};

// Several process tests in one pgrep, started at once and answered later: which of the names
// run (processes named exactly so).
class ProcessSurvey {
 public:
  ProcessSurvey(const platform::Host& host, const std::vector<std::string>& names);
  ~ProcessSurvey();
  ProcessSurvey(const ProcessSurvey&) = delete;
  ProcessSurvey& operator=(const ProcessSurvey&) = delete;
  // Waits for the answer: the names asked that run; none when pgrep could not run. Ask once.
  std::set<std::string> running();

 private:
  std::vector<std::string> names_;
  std::optional<platform::Child> child_;
};

// A process of exactly this name runs (asked of pgrep; false when pgrep cannot run).
bool process_running(const platform::Host& host, const std::string& name);
// The launcher started a game that still runs or is starting one, or some TorvaneRecomp process
// runs.
bool game_busy(const platform::Host& host, GameState& game);

inline constexpr const char* kSavesBusy = "the game is running: close it before changing saves";
inline constexpr const char* kSavesAlready =
    "another saves operation is running: wait for it to finish";
inline constexpr const char* kStartDuringSaves =
    "a saves operation is running: wait for it to finish, then start the game";
inline constexpr const char* kStartDuringBuild =
    "an install, a rebuild or a source update is running: wait for it to finish, then start the "
    "game";

// Takes the game gate for `use` and returns none, or returns the holder found (and takes
// nothing). The caller holds game_job, so the check of the game and the gate are one step.
GateHolder take_gate(GameState& game, GateHolder use);

// Gives the gate back when the start or the saves operation ends, whichever way it ends.
class GateRelease {
 public:
  explicit GateRelease(GameState& game) : game_(game) {}
  ~GateRelease() { game_.gate.set(GateHolder::none); }
  GateRelease(const GateRelease&) = delete;
  GateRelease& operator=(const GateRelease&) = delete;

 private:
  GameState& game_;
};

// The saves guard: runs a save operation with the save locations of the current settings while
// holding the game gate, so no game can start during it and no other saves operation overlaps
// it; refuses while a game runs (started here or elsewhere), while one is being started, and
// while another saves operation runs. Nothing waits: game_job is held only for the checks.
template <class Op>
auto with_saves(const platform::Host& host, GameState& game, Op&& op)
    -> decltype(op(std::declval<const saves::Locations&>())) {
  if (process_running(host, kGameProcess)) return err(Code::game_running, kSavesBusy);
  {
    auto job = game.job.lock();
    if (*job) return err(Code::game_running, kSavesBusy);
    switch (take_gate(game, GateHolder::saves)) {
      case GateHolder::none:
        break;
      case GateHolder::start:
        return err(Code::game_running, kSavesBusy);
      case GateHolder::saves:
        return err(Code::saves_busy, kSavesAlready);
    }
  }
  GateRelease release(game);
  return op(saves::save_locations(host, settings::load_settings_file(host)));
}

}  // namespace tor::game
