#include "common/json.hpp"

#include <cmath>

#include "common/numbers.hpp"

namespace tor {

json float_json(float f) {
  if (!std::isfinite(f)) return nullptr;
  // The shortest text read back as a double: the double nearest to the decimal, which the JSON
  // writer prints with those same digits.
  return *read_double(float_text(f));
}

std::string pretty(const json& j) { return j.dump(2); }

}  // namespace tor

#include <set>
#include <vector>

namespace tor {

std::optional<json> parse_strict(std::string_view text) {
  std::vector<std::set<std::string>> keys;
  bool duplicate = false;
  json::parser_callback_t cb = [&](int, json::parse_event_t ev, json& parsed) {
    switch (ev) {
      case json::parse_event_t::object_start:
        keys.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case json::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
          duplicate = true;
        break;
      default:
        break;
    }
    return true;
  };
  json j = json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (j.is_discarded() || duplicate) return std::nullopt;
  return j;
}

}  // namespace tor
