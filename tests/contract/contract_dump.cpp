// Prints the back end's side of the page contract as JSON: every command with the arguments it
// declares and the type of its answer, every event with its payload's type, every record those
// name with its members, and every error code. The contract check reads it beside the page's
// types. The settings record's members come from the record itself, by the JSON kinds of its
// defaults.
#include <cstdio>

#include "app/args.hpp"
#include "app/commands.hpp"
#include "app/contract.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "events/sink.hpp"
#include "settings/settings.hpp"

int main() {
  using tor::json;
  json commands = json::array();
  for (const auto& c : tor::app::command_table()) {
    json args = json::array();
    for (const auto& a : tor::app::parse_arg_decls(c.args))
      args.push_back(json{{"name", a.name}, {"kind", a.kind}, {"nullable", a.nullable}});
    commands.push_back(json{{"name", c.name}, {"args", std::move(args)}, {"answer", c.answer}});
  }
  json events = json::array();
  for (const auto& e : tor::events::kEvents)
    events.push_back(json{{"name", e.name}, {"payload", e.payload}});
  json records = json::object();
  for (const auto& r : tor::app::contract_records()) records[std::string(r.name)] = r.members;
  std::string settings;
  const json defaults = tor::settings::settings_to_json(tor::settings::Settings{});
  for (const auto& [key, value] : defaults.items()) {
    const char* kind = value.is_string() ? "text" : value.is_boolean() ? "bool" : value.is_number() ? "int"
                       : value.is_array() ? "[text]" : "object";
    settings += (settings.empty() ? "" : " ") + key + ":" + kind;
  }
  records["Settings"] = settings;
  json codes = json::array();
  for (const auto& c : tor::kCodeNames) codes.push_back(c.name);
  json out{{"commands", std::move(commands)},
           {"events", std::move(events)},
           {"records", std::move(records)},
           {"codes", std::move(codes)}};
  std::puts(out.dump(1).c_str());
  return 0;
}
