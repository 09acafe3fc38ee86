#pragma once
// Decoding of a command's JSON argument object. A missing or mistyped argument fails the whole
// call with one shell-level error text naming the command and the argument.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace tor::app {

struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The arguments a command declares: space-separated `name:kind`, kind one of text, bool, int,
// texts (a list of texts) or object, with a trailing `?` when null is allowed. The page's types
// are checked against these declarations, and a handler can read only what its command declares.
struct ArgDecl {
  std::string_view name;
  std::string_view kind;  // without the `?`
  bool nullable = false;
};
std::vector<ArgDecl> parse_arg_decls(std::string_view declared);

// What a command's arguments may hold. The page's largest (an export of ten thousand slots) stays
// far below the count; its deepest is a handful of levels. Past them a text is refused as soon
// as the parse reaches the bound, so an absurd body costs no more than the part read so far.
inline constexpr size_t kMaxArgumentValues = 100'000;  // members and array elements, all levels
inline constexpr size_t kMaxArgumentNesting = 64;
// The argument object from its JSON text (empty text: no arguments), or a bad-arguments error
// naming the command. Linear in the text.
Result<json> decode_arguments(std::string_view command, std::string_view text);

class Args {
 public:
  // Without declarations (tests that call a handler directly) every member may be read.
  Args(std::string_view command, const json& object) : command_(command), j_(object) {}
  Args(std::string_view command, std::string_view declared, const json& object)
      : command_(command), declared_(declared), checked_(true), j_(object) {}
  std::string_view command() const { return command_; }

  std::string text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  int64_t integer(std::string_view key) const;
  std::optional<std::string> text_or_null(std::string_view key) const;
  std::optional<int64_t> integer_or_null(std::string_view key) const;
  std::optional<std::vector<std::string>> texts_or_null(std::string_view key) const;
  // A member that must be present; its shape is checked by the caller, which may throw
  // mistyped() for it.
  const json& value(std::string_view key) const;
  [[noreturn]] void mistyped(std::string_view key, std::string_view expected,
                             std::string_view detail = {}) const;

 private:
  const json* find(std::string_view key) const;
  [[noreturn]] void missing(std::string_view key) const;

  std::string_view command_;
  std::string_view declared_;
  bool checked_ = false;
  const json& j_;
};

}  // namespace tor::app
