#include "app/main.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "app/mode.hpp"
#include "app/window.hpp"
#include "platform/host.hpp"

namespace tor::app {

int main_entry(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto host = platform::Host::current();
  auto choice = choose_mode(args, started_by_program(host.var("RECOMPLAUNCHER")));
  int code;
  switch (choice.mode) {
    case Mode::window:
      code = run_window(host, args, choice.game);
      break;
    case Mode::prepare:
    case Mode::play:
    case Mode::online:
      // The headless bodies are not part of this build: say so and end with "could not start".
      std::fprintf(stderr, "[launcher] %s: this mode is not available in this build\n",
                   choice.mode == Mode::prepare ? "--prepare"
                   : choice.mode == Mode::play  ? "--play"
                                                : "--play-online");
      code = 46;
      break;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  return code;
}

}  // namespace tor::app
