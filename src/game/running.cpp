#include "game/running.hpp"

#include "platform/process.hpp"
#include "platform/tools.hpp"

namespace tor::game {

bool process_running(const platform::Host& host, const std::string& name) {
  platform::Command c;
  c.program = platform::tool(platform::Tool::pgrep);
  c.args = {"-x", name};
  c.env = platform::Env::inherit(host);
  c.out = platform::Redirect::Null();
  c.err = platform::Redirect::Null();
  auto child = platform::spawn(c);
  if (!child) return false;
  auto st = child->wait();
  return st && st->success();
}

bool game_busy(const platform::Host& host, app::AppState& state) {
  if (state.game_job.get()) return true;
  return process_running(host, kGameProcess);
}

}  // namespace tor::game
