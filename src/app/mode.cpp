/*
 * Reads the mode, the game copy and the start view from the arguments by plain scans. Each scan
 * starts at index 1, so the program's own name can never match an option. Option words are
 * compared exactly, case included.
 */
#include "app/mode.hpp"

#include "common/text.hpp"

namespace tor::app {

namespace {
bool any_is(const std::vector<std::string>& args, std::string_view what) {
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == what) return true;
  return false;
}
}  // namespace

bool started_by_program(const std::optional<std::string>& v) {
  return v && valid_utf8(*v) && trim(*v) == "1";
}

ModeChoice choose_mode(const std::vector<std::string>& args, bool by_program) {
  ModeChoice c;
  if (args.size() <= 1) return c;
  // The first --game or --game= ends the scan even when its value is empty: `--game= --game
  // /second` gives no game.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--game") {
      // The next argument is taken as it stands. In `--game --play` the game is "--play", and
      // any_is below still finds --play as an option too.
      if (i + 1 < args.size() && !args[i + 1].empty()) c.game = args[i + 1];
      break;
    }
    if (a.starts_with("--game=")) {
      std::string v = a.substr(7);
      if (!v.empty()) c.game = v;
      break;
    }
  }
  // --prepare wins whoever started us. Next comes by_program: without it the play options still
  // open the window. --play-online is tested before --play, so it wins when both are given.
  if (any_is(args, "--prepare")) {
    c.mode = Mode::prepare;
  } else if (!by_program) {
    c.mode = Mode::window;
  } else if (any_is(args, "--play-online")) {
    c.mode = Mode::online;
  } else if (any_is(args, "--play")) {
    c.mode = Mode::play;
  }
  return c;
}

std::optional<std::string> play_request(const std::vector<std::string>& args) {
  if (any_is(args, "--play-online")) return "online";
  if (any_is(args, "--play")) return "play";
  return std::nullopt;
}

bool requested(const std::vector<std::string>& args) { return any_is(args, "--play"); }

std::optional<std::string> start_view(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    // A --view with nothing after it is passed over, while `--view=` counts as found and gives an
    // empty string.
    if (args[i] == "--view" && i + 1 < args.size()) return args[i + 1];
    if (args[i].starts_with("--view=")) return args[i].substr(7);
  }
  return std::nullopt;
}

}  // namespace tor::app
