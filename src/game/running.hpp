#pragma once
// Is the game running? Asked before anything that must not happen under a running game.
#include <optional>
#include <string>

#include "app/state.hpp"
#include "common/result.hpp"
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

// A process of exactly this name runs (asked of pgrep; false when pgrep cannot run).
bool process_running(const platform::Host& host, const std::string& name);
// The launcher started a game that still runs or is starting one, or some TorvaneRecomp process
// runs.
bool game_busy(const platform::Host& host, app::AppState& state);

inline constexpr const char* kSavesBusy = "the game is running: close it before changing saves";
inline constexpr const char* kSavesAlready =
    "another saves operation is running: wait for it to finish";
inline constexpr const char* kStartDuringSaves =
    "a saves operation is running: wait for it to finish, then start the game";

// Takes the game gate for `use` and returns none, or returns the holder found (and takes
// nothing). The caller holds game_job, so the check of the game and the gate are one step.
app::GateHolder take_gate(app::AppState& state, app::GateHolder use);

// Gives the gate back when the start or the saves operation ends, whichever way it ends.
class GateRelease {
 public:
  explicit GateRelease(app::AppState& state) : state_(state) {}
  ~GateRelease() { state_.game_gate.set(app::GateHolder::none); }
  GateRelease(const GateRelease&) = delete;
  GateRelease& operator=(const GateRelease&) = delete;

 private:
  app::AppState& state_;
};

// The saves guard: runs a save operation with the save locations of the current settings while
// holding the game gate, so no game can start during it and no other saves operation overlaps
// it; refuses while a game runs (started here or elsewhere), while one is being started, and
// while another saves operation runs. Nothing waits: game_job is held only for the checks.
template <class Op>
auto with_saves(const platform::Host& host, app::AppState& state, Op&& op)
    -> decltype(op(std::declval<const saves::Locations&>())) {
  if (process_running(host, kGameProcess)) return err(kSavesBusy);
  {
    auto job = state.game_job.lock();
    if (*job) return err(kSavesBusy);
    switch (take_gate(state, app::GateHolder::saves)) {
      case app::GateHolder::none:
        break;
      case app::GateHolder::start:
        return err(kSavesBusy);
      case app::GateHolder::saves:
        return err(kSavesAlready);
    }
  }
  GateRelease release(state);
  return op(saves::save_locations(host, settings::load_settings_file(host)));
}

}  // namespace tor::game
