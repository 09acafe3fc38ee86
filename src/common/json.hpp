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

#include <cstdint>
#include <optional>
#include <string_view>

namespace tor {

// Parses JSON text, refusing a member name that appears twice in one object (at any depth).
// Nothing on failure. Linear in the text, however many members an object has.
std::optional<json> parse_strict(std::string_view text);

// Bounds on what a parse may build: values counts every member and array element at any depth,
// depth the nesting of arrays and objects. The parse stops at the first value past them.
struct JsonBounds {
  size_t max_values = SIZE_MAX;
  size_t max_depth = SIZE_MAX;
};
struct JsonParse {
  enum class Fault { none, malformed, duplicate, too_many, too_deep };
  std::optional<json> value;
  Fault fault = Fault::none;
};
JsonParse parse_bounded(std::string_view text, JsonBounds bounds);

}  // namespace tor
