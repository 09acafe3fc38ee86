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
// The launcher started a game that still runs, or some TorvaneRecomp process runs.
bool game_busy(const platform::Host& host, app::AppState& state);

inline constexpr const char* kSavesBusy = "the game is running: close it before changing saves";

// The saves guard: runs a save operation with the save locations of the current settings while
// holding game_job, so no game can start during it; refuses while a game runs (started here or
// elsewhere).
template <class Op>
auto with_saves(const platform::Host& host, app::AppState& state, Op&& op)
    -> decltype(op(std::declval<const saves::Locations&>())) {
  auto job = state.game_job.lock();
  if (*job || process_running(host, kGameProcess)) return err(kSavesBusy);
  return op(saves::save_locations(host, settings::load_settings_file(host)));
}

}  // namespace tor::game
