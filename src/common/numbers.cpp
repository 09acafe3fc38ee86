#include "common/numbers.hpp"

#include <locale.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tor {

namespace {

// The thread's locale is "C" for the scope's life, so strtod and snprintf read and write a '.';
// the process's locale (set by a GUI toolkit, say) and other threads are left alone.
class CLocaleScope {
 public:
  CLocaleScope() : old_(c_locale() ? uselocale(c_locale()) : nullptr) {}
  ~CLocaleScope() {
    if (old_) uselocale(old_);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  static locale_t c_locale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    return c;
  }
  locale_t old_;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_lower(std::string_view s, std::string_view word) {
  if (s.size() != word.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (lower(s[i]) != word[i]) return false;
  return true;
}

enum class Shape { none, finite, infinite, nan };

// What the text is in from_chars's grammar, and whether its digits hold anything but zeros (a
// number written with a non-zero digit that reads as 0 has underflowed).
Shape shape_of(std::string_view s, bool& nonzero) {
  nonzero = false;
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  if (equals_lower(s, "inf") || equals_lower(s, "infinity")) return Shape::infinite;
  if (s.size() >= 3 && equals_lower(s.substr(0, 3), "nan")) {
    std::string_view rest = s.substr(3);
    if (rest.empty()) return Shape::nan;
    if (rest.front() != '(' || rest.back() != ')') return Shape::none;
    for (char c : rest.substr(1, rest.size() - 2))
      if (!is_digit(c) && !(lower(c) >= 'a' && lower(c) <= 'z') && c != '_') return Shape::none;
    return Shape::nan;
  }
  size_t i = 0, digits = 0;
  for (; i < s.size() && is_digit(s[i]); ++i, ++digits) nonzero |= s[i] != '0';
  if (i < s.size() && s[i] == '.')
    for (++i; i < s.size() && is_digit(s[i]); ++i, ++digits) nonzero |= s[i] != '0';
  if (digits == 0) return Shape::none;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t from = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == from) return Shape::none;
  }
  return i == s.size() ? Shape::finite : Shape::none;
}

template <class T, class Read>
std::optional<T> read_number(std::string_view text, Read read) {
  bool nonzero = false;
  const Shape shape = shape_of(text, nonzero);
  if (shape == Shape::none) return std::nullopt;
  const bool negative = text.front() == '-';
  if (shape == Shape::infinite)
    return negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
  if (shape == Shape::nan)
    return negative ? -std::numeric_limits<T>::quiet_NaN() : std::numeric_limits<T>::quiet_NaN();
  const std::string copy(text);
  T v;
  {
    CLocaleScope c;
    v = read(copy.c_str());
  }
  if (std::isinf(v) || (v == 0 && nonzero)) return std::nullopt;  // out of range
  return v;
}

// A decimal candidate for float_text: the integer `digits` times ten to `exponent`.
struct Decimal {
  uint64_t digits;
  int exponent;
};

float float_of(const Decimal& d) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llue%d", static_cast<unsigned long long>(d.digits), d.exponent);
  return std::strtof(buf, nullptr);
}

// The digits of "%.*e" as a decimal.
Decimal decimal_of(const char* printed, int precision) {
  Decimal d{0, 0};
  const char* p = printed;
  for (; *p && *p != 'e'; ++p)
    if (is_digit(*p)) d.digits = d.digits * 10 + static_cast<uint64_t>(*p - '0');
  d.exponent = (*p ? std::atoi(p + 1) : 0) - precision;
  return d;
}

// The fewest significant digits that read back as v (positive and finite), and among those the
// nearest to v. printf's correctly rounded digits are the nearest of their length. Next to a
// power of two the values that read back as v reach twice as far up as down, so the nearest can
// miss while the one above it reads back: that one is tried too.
Decimal shortest(float v) {
  CLocaleScope c;
  for (int precision = 0;; ++precision) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*e", precision, static_cast<double>(v));
    Decimal d = decimal_of(buf, precision);
    // Nine significant digits always read back as the same float.
    if (float_of(d) != v && precision < 8) {
      ++d.digits;
      if (float_of(d) != v) continue;
    }
    while (d.digits % 10 == 0) {
      d.digits /= 10;
      ++d.exponent;
    }
    return d;
  }
}

}  // namespace

std::optional<double> read_double(std::string_view text) {
  return read_number<double>(text, [](const char* s) { return std::strtod(s, nullptr); });
}

std::optional<float> read_float(std::string_view text) {
  return read_number<float>(text, [](const char* s) { return std::strtof(s, nullptr); });
}

std::string float_text(float v) {
  const std::string sign = std::signbit(v) ? "-" : "";
  if (std::isnan(v)) return sign + "nan";
  if (std::isinf(v)) return sign + "inf";
  if (v == 0) return sign + "0";
  const Decimal d = shortest(std::fabs(v));
  const std::string digits = std::to_string(d.digits);
  const int n = static_cast<int>(digits.size());

  // Scientific: one digit before the point and an exponent of at least two digits.
  const int power = d.exponent + n - 1;
  std::string scientific = digits.substr(0, 1);
  if (n > 1) scientific += "." + digits.substr(1);
  const int magnitude = power < 0 ? -power : power;
  scientific += power < 0 ? "e-" : "e+";
  if (magnitude < 10) scientific += '0';
  scientific += std::to_string(magnitude);

  std::string plain;
  if (d.exponent >= 0) {
    // A whole number is written with all its digits, as printf does (134217728, not 134217730).
    char buf[64];
    CLocaleScope c;
    std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(std::fabs(v)));
    plain = buf;
  } else if (n + d.exponent > 0)
    plain = digits.substr(0, static_cast<size_t>(n + d.exponent)) + "." +
            digits.substr(static_cast<size_t>(n + d.exponent));
  else
    plain = "0." + std::string(static_cast<size_t>(-(n + d.exponent)), '0') + digits;

  // A tie goes to the plain form.
  return sign + (scientific.size() < plain.size() ? scientific : plain);
}

}  // namespace tor
