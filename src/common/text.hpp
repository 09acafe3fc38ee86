#pragma once
// Small text helpers shared by every module.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tor {

// Bytes as UTF-8 text; every invalid sequence becomes U+FFFD (one per maximal invalid subpart).
// ASCII is passed over eight bytes at a time, so a large text that is nearly all ASCII (a game
// log) is cleaned at the speed of a copy.
std::string lossy_utf8(std::string_view bytes);
// The same, appended to `out`.
void append_lossy_utf8(std::string& out, std::string_view bytes);
// The same for bytes the caller gives up: valid text comes back as it is, without a copy.
std::string lossy_utf8_owned(std::string bytes);
// A path as text for the page or a message: lossy UTF-8 of its bytes.
std::string path_text(const std::filesystem::path& p);
bool valid_utf8(std::string_view bytes);

// Removes Unicode white space (ASCII blanks and the other White_Space code points) from both ends.
std::string_view trim(std::string_view s);
std::string trim_copy(std::string_view s);

// The first n Unicode characters of valid UTF-8 text (all of it when it is shorter).
std::string first_chars(std::string_view utf8, size_t n);
// Decimal digits with an optional leading "+", no larger than `max`; nothing otherwise.
std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max = UINT64_MAX);

std::vector<std::string> split(std::string_view s, char sep);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

// Text for a POSIX shell: unchanged when it is only letters, digits and - _ . / : , = + @;
// otherwise `'...'` with every `'` written as `'\''`.
std::string shell_quote(std::string_view s);
// `&` -> `&amp;`, then `<` -> `&lt;`, then `>` -> `&gt;`.
std::string xml_escape(std::string_view s);

// "{path}: {system error text}" — the one form of a failed file operation.
std::string path_error(const std::filesystem::path& p, const std::error_code& ec);
std::string path_error(const std::filesystem::path& p, int errno_value);
std::string errno_text(int errno_value);
// The same failure as an error with its code and details (the path, the system's reason), so the
// page can say it in the player's language.
Error file_error(const std::filesystem::path& p, const std::error_code& ec);
Error file_error(const std::filesystem::path& p, int errno_value);
// A failed file operation whose text is the system's reason alone (the message names no path);
// the details carry the path all the same.
Error file_error_bare(const std::filesystem::path& p, const std::error_code& ec);
Error file_error_bare(const std::filesystem::path& p, int errno_value);
// A failed file operation told in its own words, with the file and the reason as details.
Error file_error_as(std::string text, const std::filesystem::path& p, std::string reason);

}  // namespace tor
