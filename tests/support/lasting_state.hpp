#pragma once
// Application state for tests that start game sessions. As in the launcher, the state outlives every
// thread a session leaves behind (the watcher, the delayed killer of stop_game), so it is never
// freed; it stays reachable through this list, which keeps leak checkers quiet.
#include <vector>

#include "app/state.hpp"

namespace tor::test {

inline app::AppState& lasting_state() {
  static auto* all = new std::vector<app::AppState*>;
  all->push_back(new app::AppState);
  return *all->back();
}

}  // namespace tor::test
