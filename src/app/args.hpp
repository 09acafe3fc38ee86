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

namespace tor::app {

struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Args {
 public:
  Args(std::string_view command, const json& object) : command_(command), j_(object) {}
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
  const json& j_;
};

}  // namespace tor::app
