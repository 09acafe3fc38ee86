// Prints the back end's side of the page contract as JSON: every command with the arguments it
// declares, every event with its payload's shape, and every error code. The contract check reads
// it beside the page's types.
#include <cstdio>

#include "app/args.hpp"
#include "app/commands.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "events/sink.hpp"

int main() {
  using tor::json;
  json commands = json::array();
  for (const auto& c : tor::app::command_table()) {
    json args = json::array();
    for (const auto& a : tor::app::parse_arg_decls(c.args))
      args.push_back(json{{"name", a.name}, {"kind", a.kind}, {"nullable", a.nullable}});
    commands.push_back(json{{"name", c.name}, {"args", std::move(args)}});
  }
  json events = json::array();
  for (const auto& e : tor::events::kEvents)
    events.push_back(json{{"name", e.name}, {"payload", e.payload}});
  json codes = json::array();
  for (const auto& c : tor::kCodeNames) codes.push_back(c.name);
  json out{{"commands", std::move(commands)}, {"events", std::move(events)}, {"codes", std::move(codes)}};
  std::puts(out.dump(1).c_str());
  return 0;
}
