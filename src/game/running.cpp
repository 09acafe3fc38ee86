/*
 * Finds processes by running pgrep as a child and guards the game gate. A constructor spawns the
 * child, and running() collects its result: ProcessQuery from the exit status alone, ProcessSurvey
 * from the printed names. Both then drop the child, so a second call reports nothing running.
 * game_busy combines the launcher's own state with such a query.
 */
#include "game/running.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/text.hpp"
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
  // Collects a child whose answer was not asked for; after running() child_ is empty and nothing
  // is waited for.
  if (child_) (void)child_->wait();
}

bool ProcessQuery::running() {
  if (!child_) return false;
  auto st = child_->wait();
  child_.reset();
  return st && st->success();
}

ProcessSurvey::ProcessSurvey(const platform::Host& host, const std::vector<std::string>& names)
    : names_(names) {
  std::string pattern;
  for (const auto& n : names) pattern += (pattern.empty() ? "" : "|") + n;
  platform::Command c;
  c.program = platform::tool(platform::Tool::pgrep);
  // -l prints each match's name after its id, which tells the names apart.
  c.args = {"-l", "-x", pattern};
  c.env = platform::Env::inherit(host);
  c.out = platform::Redirect::Pipe();
  c.err = platform::Redirect::Null();
  if (auto child = platform::spawn(c)) child_ = std::move(*child);
}

ProcessSurvey::~ProcessSurvey() {
  if (child_) (void)child_->wait();
}

std::set<std::string> ProcessSurvey::running() {
  std::set<std::string> found;
  if (!child_) return found;
  std::string out;
  char buf[4096];
  for (;;) {
    // Reads to end of file before waiting: with a full pipe pgrep could not exit, and the wait
    // would hang.
    ssize_t n = ::read(child_->out_fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  (void)child_->wait();
  child_.reset();
  for (const auto& line : split(out, '\n')) {
    // "412 TorvaneRecomp" splits at the first space, so a name containing spaces stays whole.
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string name = line.substr(space + 1);
    if (std::find(names_.begin(), names_.end(), name) != names_.end()) found.insert(name);
  }
  return found;
}

bool process_running(const platform::Host& host, const std::string& name) {
  return ProcessQuery(host, name).running();
}

GateHolder take_gate(GameState& game, GateHolder use) {
  // Held across the check and the write, so two callers cannot both find none.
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
