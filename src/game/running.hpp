#pragma once
// Is the game running? Asked before anything that must not happen under a running game.
#include <string>

#include "app/state.hpp"
#include "platform/host.hpp"

namespace tor::game {

inline constexpr const char* kGameProcess = "TorvaneRecomp";

// A process of exactly this name runs (asked of pgrep; false when pgrep cannot run).
bool process_running(const platform::Host& host, const std::string& name);
// The launcher started a game that still runs, or some TorvaneRecomp process runs.
bool game_busy(const platform::Host& host, app::AppState& state);

}  // namespace tor::game
