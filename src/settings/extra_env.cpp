/*
 * Reads text with one NAME=value per line into pairs, in line order and with duplicates kept, and
 * looks up one name among them. Blank lines, # comments and lines without a usable name are
 * skipped silently. Nothing is cached: each lookup parses the whole text again.
 */
#include "settings/extra_env.hpp"

#include "common/text.hpp"

namespace tor::settings {

std::vector<std::pair<std::string, std::string>> parse_extra_env(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& raw : split(text, '\n')) {
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.size() > 6 && line.starts_with("export ")) line.remove_prefix(7);
    // Only the first = separates, so A=b=c gives the value b=c.
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = trim(line.substr(0, eq));
    if (name.empty()) continue;
    bool ok = true;
    for (char c : name) {
      bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      if (!word) ok = false;
    }
    if (!ok) continue;
    std::string_view value = trim(line.substr(eq + 1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    out.emplace_back(std::string(name), std::string(value));
  }
  return out;
}

// The last match wins: A=1 followed by A=2 gives 2.
std::optional<std::string> extra_var(std::string_view text, std::string_view name) {
  std::optional<std::string> found;
  for (auto& [k, v] : parse_extra_env(text))
    if (k == name) found = v;
  return found;
}

}  // namespace tor::settings
