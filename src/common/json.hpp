#pragma once
// JSON conventions: records keep their members in declared order (ordered_json); files are
// pretty-printed with two spaces; single-precision settings are written in their shortest form.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tor {

using json = nlohmann::ordered_json;

// A float as the JSON number whose shortest text round-trips it (0.35, not 0.3499999940395355).
json float_json(float f);
// An optional value as JSON: the value, or null when absent.
template <class T>
json or_null(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// Pretty JSON with two-space indentation, no trailing line feed.
std::string pretty(const json& j);

}  // namespace tor

#include <optional>
#include <string_view>

namespace tor {

// Parses JSON text, refusing a member name that appears twice in one object (at any depth).
// Nothing on failure.
std::optional<json> parse_strict(std::string_view text);

}  // namespace tor
