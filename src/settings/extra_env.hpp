#pragma once
// The user's own environment variables (the extraEnv setting), one NAME=value per line.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tor::settings {

// The (name, value) pairs in order; comments, blank lines and malformed lines are skipped.
std::vector<std::pair<std::string, std::string>> parse_extra_env(std::string_view text);
// The value of the last pair of that name.
std::optional<std::string> extra_var(std::string_view text, std::string_view name);

}  // namespace tor::settings
