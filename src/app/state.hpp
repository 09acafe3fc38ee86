#pragma once
// The application's state: the subsystems' own state objects, the page's sink for events, and the
// few slots that belong to the application itself (what the command line asked for).
#include <memory>
#include <optional>
#include <string>

#include "common/guarded.hpp"
#include "desktop/app_icon.hpp"
#include "events/sink.hpp"
#include "game/state.hpp"
#include "setup/jobs.hpp"
#include "status/status.hpp"

namespace tor::app {

struct AppState {
  // Declared first, destroyed last: every subsystem's threads are joined before it goes, and it
  // is closed before the shell it forwards to goes.
  std::shared_ptr<events::Outlet> events = std::make_shared<events::Outlet>();
  game::GameState game;
  setup::SetupState setup;
  desktop::IconState icon;
  status::StatusMemory status;
  Guarded<std::optional<std::string>> pending_play;  // "play" or "online"
  Guarded<std::optional<std::string>> pending_view;
  Guarded<bool> exit_with_game;
  // The saves command running inside the saves guard, so that a page loaded meanwhile shows it.
  Guarded<std::optional<std::string>> saves_op;

  // Stops and joins every thread of the subsystems (a game keeps running, unwatched) and drops
  // every later event. The shell may go away after this.
  void close() {
    events->close();
    game.threads.stop();
    setup.threads.stop();
    icon.threads.stop();
  }
};

}  // namespace tor::app
