#pragma once
// Window mode: the check of a command-line game copy, the set-up step that runs before any
// command is served, and the exit handler.
#include <optional>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "platform/host.hpp"

namespace tor::app {

// Whether a command-line play request may be honoured: true without a game copy.
bool window_game_check(const platform::Host& host, const std::optional<std::string>& game);

// Stores the play request (when the game check allowed it), exit-with-game and the start view.
void setup_step(AppState& state, const std::vector<std::string>& args, bool game_ok);

// Sends SIGTERM to the running install/rebuild and dependency-bootstrap process groups. A running
// game is left alone.
void exit_handler(AppState& state);

// Which shell shows the page.
struct ShellChoice {
  bool serve = false;               // the browser shell instead of the native window
  std::string address = "127.0.0.1";
  int port = 0;                     // 0: any free port
  std::optional<std::string> error;  // a --serve value that cannot be used
};
ShellChoice shell_choice(const std::vector<std::string>& args);

// Runs window mode to its end; returns the process's exit code.
int run_window(const platform::Host& host, const std::vector<std::string>& args,
               const std::optional<std::string>& game);

}  // namespace tor::app
