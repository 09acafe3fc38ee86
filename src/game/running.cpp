#include "game/running.hpp"

#include "platform/process.hpp"
#include "platform/tools.hpp"

namespace tor::game {

ProcessQuery::ProcessQuery(const platform::Host& host, const std::string& name) {
  platform::Command c;
  c.program = platform::tool(platform::Tool::pgrep);
  c.args = {"-x", name};
  c.env = platform::Env::inherit(host);
  c.out = platform::Redirect::Null();
  c.err = platform::Redirect::Null();
  if (auto child = platform::spawn(c)) child_ = std::move(*child);
}

ProcessQuery::~ProcessQuery() {
  if (child_) (void)child_->wait();
}

bool ProcessQuery::running() {
  if (!child_) return false;
  auto st = child_->wait();
  child_.reset();
  return st && st->success();
}

bool process_running(const platform::Host& host, const std::string& name) {
  return ProcessQuery(host, name).running();
}

GateHolder take_gate(GameState& game, GateHolder use) {
  auto gate = game.gate.lock();
  GateHolder found = *gate;
  if (found == GateHolder::none) *gate = use;
  return found;
}

bool game_busy(const platform::Host& host, GameState& game) {
  if (in_play(game)) return true;
  return process_running(host, kGameProcess);
}

}  // namespace tor::game
