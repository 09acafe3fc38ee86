#pragma once
// Steam's binary key-value format (shortcuts.vdf). The tree keeps everything it does not interpret
// byte for byte, so a file read and written back unchanged is identical to the original.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace tor::formats::vdf {

enum class End : uint8_t { None, List = 0x08, Alt = 0x0B };

struct Item;

struct List {
  std::vector<Item> items;
  End end = End::List;  // lists built here end with 0x08; a top-level list may have none

  // Text of the first item whose key matches (ASCII case ignored) when that item is a Str.
  std::optional<std::string> get_str(std::string_view key) const;
  // The first item whose key matches, or null.
  const Item* find(std::string_view key) const;
  Item* find(std::string_view key);
  // Replaces the first matching item's value in place, or appends a new item.
  void set(std::string_view key, struct Value value);
};

struct Str {
  std::string bytes;  // without the terminating NUL
};
struct Int {
  int32_t value = 0;
};
struct WStr {
  std::string bytes;  // UTF-16LE code units without the terminating zero unit
};
// Steam's float, pointer, colour and 64-bit values, kept as raw payload with their type byte.
struct Other {
  uint8_t type = 0;
  std::string bytes;
};

struct Value : std::variant<List, Str, Int, WStr, Other> {
  using variant::variant;
};

struct Item {
  std::string key;  // raw bytes, never decoded
  Value value;
};

inline constexpr int kMaxDepth = 64;

// The top-level list, or "binary VDF: {what} at byte {position}".
Result<List> parse(std::string_view bytes);

// Appends the file form of the list. Keys and strings end at their first NUL (and a wide string
// at its first zero unit), so a value set from arbitrary text can never break the file's framing.
void write_list(std::string& out, const List& list);

}  // namespace tor::formats::vdf
