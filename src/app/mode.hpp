#pragma once
// The choice of mode from the command line, and the small parsers that read a play request and a
// start view back from it.
#include <optional>
#include <string>
#include <vector>

namespace tor::app {

enum class Mode { window, prepare, play, online };

struct ModeChoice {
  Mode mode = Mode::window;
  std::optional<std::string> game;  // the user's game copy named with --game
};

// RECOMPLAUNCHER set to "1" (white space around it allowed): another program started us.
bool started_by_program(const std::optional<std::string>& recomplauncher);

// args[0] is the program.
ModeChoice choose_mode(const std::vector<std::string>& args, bool by_program);

// "online" for --play-online, else "play" for --play, else nothing.
std::optional<std::string> play_request(const std::vector<std::string>& args);
// Any argument after the program is --play.
bool requested(const std::vector<std::string>& args);
// The value of the first --view VALUE or --view=VALUE.
std::optional<std::string> start_view(const std::vector<std::string>& args);

}  // namespace tor::app
