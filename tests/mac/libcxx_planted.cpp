// Number parsing and printing in the shapes the sources use, with one call a Mac's standard
// library lacks planted per PLANT value (0: none). The libc++ check must refuse every planted one;
// see cmake/macos.cmake.
#include <charconv>
#include <optional>
#include <string_view>

#include "common/numbers.hpp"

std::optional<double> parse(std::string_view s) {
  int whole = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), whole);  // integers: fine
  if (ec == std::errc() && end == s.data() + s.size()) return whole;
#if PLANT == 1
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);  // not before the macOS 26 SDK
  if (r.ec == std::errc()) return v;
#endif
  return tor::read_double(s);
}

std::string print(float v) {
#if PLANT == 2
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);  // needs macOS 13.3
  return std::string(buf, r.ptr);
#else
  return tor::float_text(v);
#endif
}
