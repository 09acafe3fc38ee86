#pragma once
// The records the page and the back end exchange, declared once beside the command table: each
// command's answer (CommandDef::answer) and each event's payload (events::kEvents) name them, and
// the contract check compares every member with the page's types.
//
// Type words: text, bool, int (any JSON number), null, a record's name, [T] for a list of T,
// map<T> for an object whose members are all T, and a trailing ? for "or null". A record is
// space-separated `name:type` members, in the order the back end writes them; `name?:type` is a
// member the back end writes only sometimes (an addition that callers who never meet it never see).
#include <span>
#include <string_view>

namespace tor::app {

struct RecordDef {
  std::string_view name;
  std::string_view members;
};

// Every record an answer or an event names. `Settings` is not listed: its members come from the
// settings record itself (the contract dump writes them from its defaults).
std::span<const RecordDef> contract_records();

}  // namespace tor::app
