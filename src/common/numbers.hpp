#pragma once
// Decimal numbers read and written the same way on every system and in every C locale (a German
// locale writes "0,35"; the page, the settings file and the game's logs never do). Floating-point
// std::from_chars and std::to_chars would do, but macOS has them only in releases newer than the
// oldest the bundle runs on.
#include <optional>
#include <string>
#include <string_view>

namespace tor {

// The whole text as a number, in the grammar std::from_chars reads: an optional '-', digits with
// an optional '.' and exponent, or inf, infinity, nan. Nothing for any other text (a leading '+'
// or space, hexadecimal, trailing characters) or for a value too large or too small to hold.
std::optional<double> read_double(std::string_view text);
std::optional<float> read_float(std::string_view text);

// The shortest text that reads back as the same float, as std::to_chars writes it: plain or
// scientific, whichever is shorter ("0.35", "100", "1e+20", "1.5e-07").
std::string float_text(float v);

}  // namespace tor
