/*
 * Turns raw bytes, paths and system errors into text fit for messages, and trims, cuts, quotes and
 * parses such text. The UTF-8 work rests on one validator: a scanner skips ASCII, hands the rest
 * to it and stops at the first bad sequence, and both the cleaning and the checking functions are
 * built on that scanner. Trimming uses the same validator, so they agree on what a valid character
 * is. The file errors carry the path, made printable first, and the reason as details. Nothing
 * here keeps state between calls.
 */
#include "common/text.hpp"

#include <cstdint>
#include <cstring>
#include <system_error>

namespace tor {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one; `bad` receives the length
// of the maximal invalid subpart to replace by one U+FFFD.
size_t utf8_seq(std::string_view s, size_t i, size_t& bad) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  size_t n;
  // The second byte has a narrower range after four lead bytes: 0xE0 and 0xF0 shut out overlong
  // forms, 0xED shuts out surrogates, and 0xF4 shuts out values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, 0xC0, 0xC1 or a byte from 0xF5 up starts no sequence; it is
    // replaced alone, as `bad` is still 1.
    return 0;
  }
  for (size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char d = b(i + k);
    if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) return 0;
    // The bytes accepted so far share one replacement. In E2 82 41, 82 passes and sets `bad` to 2,
    // then 41 fails, so the caller replaces two bytes and resumes at 41.
    bad = k + 1;
  }
  return n;
}

bool is_space_cp(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

namespace {

// The first byte at or after `i` that is not ASCII, or the end.
size_t skip_ascii(std::string_view s, size_t i) {
  const size_t n = s.size();
  for (uint64_t w; i + 8 <= n; i += 8) {
    // memcpy reads the word at any alignment, and the mask tests the top bit of all eight bytes,
    // so byte order does not matter. The byte loop below finds the exact position and covers a
    // tail shorter than eight.
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull) break;
  }
  while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// The first byte that starts no valid sequence, or the end; `bad` then holds its replacement's
// span.
size_t first_bad(std::string_view s, size_t i, size_t& bad) {
  // `bad` means something only when the result is below s.size(), because valid sequences passed
  // on the way write to it too.
  bad = 0;
  while ((i = skip_ascii(s, i)) < s.size()) {
    size_t n = utf8_seq(s, i, bad);
    if (!n) return i;
    i += n;
  }
  return i;
}

}  // namespace

void append_lossy_utf8(std::string& out, std::string_view s) {
  // `copied` is the first input byte not yet in `out`, so a valid run is appended in one piece. A
  // failed sequence has a span of at least 1, so the loop always moves on.
  size_t copied = 0, bad = 0;
  for (size_t i = first_bad(s, 0, bad); i < s.size(); i = first_bad(s, i, bad)) {
    out.append(s.data() + copied, i - copied);
    out.append("\xEF\xBF\xBD");
    i += bad;
    copied = i;
  }
  out.append(s.data() + copied, s.size() - copied);
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_lossy_utf8(out, s);
  return out;
}

std::string lossy_utf8_owned(std::string s) {
  size_t bad;
  if (first_bad(s, 0, bad) == s.size()) return s;
  std::string out;
  // A replacement takes three bytes for a span of one to three, so the text can grow; the extra
  // room spares a reallocation when bad spans are few.
  out.reserve(s.size() + (s.size() >> 4) + 16);
  append_lossy_utf8(out, s);
  return out;
}

bool valid_utf8(std::string_view s) {
  size_t bad;
  return first_bad(s, 0, bad) == s.size();
}

std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

std::string_view trim(std::string_view s) {
  // Decode code points at both ends; only valid sequences can be white space.
  auto decode = [](std::string_view t, size_t i, size_t& len) -> char32_t {
    size_t bad;
    len = utf8_seq(t, i, bad);
    if (!len) return 0xFFFFFFFF;
    auto u = [&](size_t k) { return static_cast<unsigned char>(t[k]); };
    switch (len) {
      case 1: return u(i);
      // For a no-break space, C2 A0, this gives (2 << 6) | 0x20 = 0xA0, which is_space_cp accepts.
      case 2: return ((u(i) & 0x1F) << 6) | (u(i + 1) & 0x3F);
      case 3: return ((u(i) & 0x0F) << 12) | ((u(i + 1) & 0x3F) << 6) | (u(i + 2) & 0x3F);
      default:
        return ((u(i) & 0x07) << 18) | ((u(i + 1) & 0x3F) << 12) | ((u(i + 2) & 0x3F) << 6) |
               (u(i + 3) & 0x3F);
    }
  };
  size_t b = 0;
  while (b < s.size()) {
    size_t len;
    char32_t c = decode(s, b, len);
    if (!len || !is_space_cp(c)) break;
    b += len;
  }
  size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last code point.
    size_t k = e - 1;
    while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && e - k < 4) --k;
    size_t len;
    char32_t c = decode(s, k, len);
    // The sequence must end exactly at e. In "A" followed by a stray 0x80 the step back lands on
    // "A" with length 1, which falls short of e, so the stray byte stays and trimming stops.
    if (!len || k + len != e || !is_space_cp(c)) break;
    e = k;
  }
  // The result is a view into the caller's bytes and must not outlive them; text that is all white
  // space gives an empty view.
  return s.substr(b, e - b);
}

std::string trim_copy(std::string_view s) { return std::string(trim(s)); }

std::string first_chars(std::string_view t, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    // Only bytes that are not continuations count as characters, and the cut falls where character
    // n + 1 starts. For "aéb" and n = 2 that is index 3, so "é" is never split.
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) {
      if (chars == n) return std::string(t.substr(0, i));
      ++chars;
    }
  }
  return std::string(t);
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    // The rest after the last separator is always a piece, even when empty: "a,,b" gives three
    // pieces, "a," gives two, and an empty string gives one.
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, p - start));
    start = p + 1;
  }
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::string shell_quote(std::string_view s) {
  // Empty text must be quoted as '' or the shell would see no argument at all.
  bool plain = !s.empty();
  for (char c : s) {
    bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("-_./:,=+@").find(c) != std::string_view::npos;
    if (!safe) plain = false;
  }
  if (plain) return std::string(s);
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string xml_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // One pass over the input, so the "&" of an entity just written is not escaped again.
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

std::string path_error(const std::filesystem::path& p, const std::error_code& ec) {
  return path_text(p) + ": " + ec.message();
}

std::string path_error(const std::filesystem::path& p, int e) {
  return path_text(p) + ": " + errno_text(e);
}

Error file_error(const std::filesystem::path& p, const std::error_code& ec) {
  return err(Code::file, path_error(p, ec), {{"path", path_text(p)}, {"reason", ec.message()}});
}

Error file_error(const std::filesystem::path& p, int e) {
  return err(Code::file, path_error(p, e), {{"path", path_text(p)}, {"reason", errno_text(e)}});
}

Error file_error_bare(const std::filesystem::path& p, const std::error_code& ec) {
  return file_error_as(ec.message(), p, ec.message());
}

Error file_error_bare(const std::filesystem::path& p, int e) {
  return file_error_as(errno_text(e), p, errno_text(e));
}

Error file_error_as(std::string text, const std::filesystem::path& p, std::string reason) {
  return err(Code::file, std::move(text), {{"path", path_text(p)}, {"reason", std::move(reason)}});
}

std::optional<uint64_t> parse_unsigned(std::string_view t, uint64_t max) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so v cannot overflow. With max 255, "256" reaches v = 25 and d =
    // 6; 25 is above (255 - 6) / 10 = 24 and the text is refused, while "255" compares 25 with 25
    // and passes.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace tor
