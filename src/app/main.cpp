#include "app/main.hpp"

#include <string>
#include <vector>

#include "app/mode.hpp"
#include "platform/host.hpp"

namespace tor::app {

int main_entry(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto host = platform::Host::current();
  auto choice = choose_mode(args, started_by_program(host.var("RECOMPLAUNCHER")));
  (void)choice;
  return 0;
}

}  // namespace tor::app
