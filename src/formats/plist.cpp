/*
 * Scans property-list text for one key without parsing the XML: each search resumes where the last
 * match ended, and the string behind the key goes through decode_entities before it is collected.
 */
#include "formats/plist.hpp"

namespace tor::formats {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One left-to-right pass, so "&amp;lt;" stays the text "&lt;".
std::string decode_entities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '&') {
      std::string_view rest = s.substr(i);
      if (rest.starts_with("&amp;")) {
        out += '&';
        i += 5;
        continue;
      }
      if (rest.starts_with("&lt;")) {
        out += '<';
        i += 4;
        continue;
      }
      if (rest.starts_with("&gt;")) {
        out += '>';
        i += 4;
        continue;
      }
    }
    // Anything else, an unknown entity such as &quot; included, is copied as it stands.
    out += s[i++];
  }
  return out;
}

}  // namespace

std::vector<std::string> plist_strings(std::string_view text, std::string_view key) {
  const std::string needle = "<key>" + std::string(key) + "</key>";
  constexpr std::string_view kOpen = "<string>", kClose = "</string>";
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t at = text.find(needle, pos);
    if (at == std::string_view::npos) break;
    pos = at + needle.size();
    while (pos < text.size() && is_space(text[pos])) ++pos;
    // The key holds another kind of value: search on from here, since a later match may hold a
    // string.
    if (text.substr(pos, kOpen.size()) != kOpen) continue;
    const size_t value_at = pos + kOpen.size();
    const size_t end = text.find(kClose, value_at);
    // An unterminated value ends the scan, but the strings found so far are still returned.
    if (end == std::string_view::npos) break;
    out.push_back(decode_entities(text.substr(value_at, end - value_at)));
    pos = end + kClose.size();
  }
  return out;
}

}  // namespace tor::formats
