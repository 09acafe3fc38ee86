/*
 * Turns the command line and one environment variable into a mode, runs that mode and hands back
 * its exit code. The window gets the whole argument list; the other modes get just the host and
 * the optional game copy.
 */
#include "app/main.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "app/mode.hpp"
#include "app/window.hpp"
#include "online/launch.hpp"
#include "platform/host.hpp"
#include "headless/online.hpp"
#include "headless/prepare.hpp"

namespace tor::app {

int main_entry(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto host = platform::Host::current();
  auto choice = choose_mode(args, started_by_program(host.var("RECOMPLAUNCHER")));
  int code = 1;  // every mode sets it; the value only quiets the compiler
  switch (choice.mode) {
    case Mode::window:
      code = run_window(host, args, choice.game);
      break;
    case Mode::prepare:
      code = headless::prepare_main(host, choice.game);
      break;
    case Mode::play:
      code = headless::play_direct(host, choice.game);
      break;
    case Mode::online:
      code = headless::play_online_direct(host, choice.game);
      break;
  }
  // Whatever the mode left in the stdio buffers is written out before the code goes back.
  std::fflush(stdout);
  std::fflush(stderr);
  return code;
}

}  // namespace tor::app
