#include <gtest/gtest.h>
#include <locale.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#if defined(__GLIBCXX__)
#include <charconv>
#endif

#include "common/json.hpp"
#include "common/numbers.hpp"
#include "common/result.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

namespace tor {
namespace {

// Reading what a result does not hold is a fault of the launcher's own, stopped where it happens
// with the error's text, never an exception that ends up in a player's message.
TEST(ResultDeathTest, ReadingTheValueOfAFailureStopsTheProcess) {
  Result<int> failed = err(Code::no_disc, "no disc mounted");
  EXPECT_DEATH((void)failed.value(), "the value of a failed result was read: no disc mounted");
  Result<int> good = 3;
  EXPECT_DEATH((void)good.error(), "the error of a good result was read");
  EXPECT_EQ(*good, 3);
}

TEST(TimeText, UtcTextAndStampAtCalendarEdges) {
  struct Case {
    uint64_t secs;
    const char* text;
    const char* stamp;
  } cases[] = {
      {0, "1970-01-01 00:00:00", "19700101-000000"},
      {86399, "1970-01-01 23:59:59", "19700101-235959"},
      {951782400, "2000-02-29 00:00:00", "20000229-000000"},  // leap day of a 400-year century
      {4107542400, "2100-03-01 00:00:00", "21000301-000000"},  // 2100 is not a leap year
      {253402300799, "9999-12-31 23:59:59", "99991231-235959"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utc_text(c.secs), c.text) << c.secs;
    EXPECT_EQ(stamp(c.secs), c.stamp) << c.secs;
    auto t = civil_from_unix(c.secs);
    EXPECT_EQ(unix_from_civil(t.year, t.month, t.day, t.hour, t.minute, t.second),
              static_cast<int64_t>(c.secs));
  }
}

TEST(Text, LossyUtf8ReplacesEachInvalidSubpart) {
  EXPECT_EQ(lossy_utf8("plain"), "plain");
  EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated three-byte sequence is one maximal subpart: one replacement.
  EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");
  // Surrogates and overlong forms are invalid.
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("Jo\xC3\xA3o"), "Jo\xC3\xA3o");
  EXPECT_FALSE(valid_utf8("\xF5\x80\x80\x80"));
  EXPECT_TRUE(valid_utf8("\xF0\x9F\x8E\xAE"));
}

// ASCII is passed over eight bytes at a time: wherever a bad or multi-byte sequence falls against
// those steps, the text around it cleans as it does alone, and the owned form gives the same.
TEST(Text, LossyUtf8IsTheSameAtEveryAlignment) {
  const std::string parts[] = {
      "",          "plain ascii", "caf\xC3\xA9", "\xE2\x80\xA6 ellipsis", "\xF0\x9F\x8E\xAE pad",
      "\xFF",      "\xC3",        "\xE2\x80",    "\xF0\x9F\x8E",           "\xED\xA0\x80 surrogate",
      "\xC0\xAF", "\xF4\x90\x80\x80", "\x80\x80 lone", "\xE0\x80\xAF overlong",
  };
  for (const auto& part : parts)
    for (size_t pad = 0; pad < 18; ++pad) {
      const std::string a(pad, 'a'), z(pad % 9, 'z');
      const std::string text = a + part + z + part;
      const std::string want = a + lossy_utf8(part) + z + lossy_utf8(part);
      EXPECT_EQ(lossy_utf8(text), want) << pad << " " << part;
      EXPECT_EQ(lossy_utf8_owned(text), want) << pad << " " << part;
      EXPECT_EQ(valid_utf8(text), lossy_utf8(part) == part) << pad << " " << part;
    }
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("  /x/y \t\n"), "/x/y");
  EXPECT_EQ(trim("\xC2\xA0" "a b\xE3\x80\x80"), "a b");  // no-break space, ideographic space
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("\xFF "), "\xFF");
}

TEST(Text, QuotingAndEscaping) {
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote("PS3_X"), "PS3_X");
  EXPECT_EQ(shell_quote("/Users/me/Torvane 2/last.log"), "'/Users/me/Torvane 2/last.log'");
  EXPECT_EQ(shell_quote("a=b,c:d@e+f"), "a=b,c:d@e+f");
  EXPECT_EQ(shell_quote("$(x)"), "'$(x)'");
  EXPECT_EQ(xml_escape("a&b<c>"), "a&amp;b&lt;c&gt;");
}

TEST(Json, FloatsAreWrittenInTheirShortestForm) {
  EXPECT_EQ(json(float_json(0.35f)).dump(), "0.35");
  EXPECT_EQ(json(float_json(1.0f)).dump(), "1.0");
  EXPECT_EQ(json(float_json(0.1f)).dump(), "0.1");
}

TEST(Numbers, ReadTakesTheWholeTextInOneGrammar) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"0.35", 0.35},      {"-2.5e3", -2500},   {"1.", 1},           {".5", 0.5},
      {"1E-2", 0.01},      {"-0", -0.0},        {"inf", inf},        {"-Infinity", -inf},
      {"4.9e-324", 4.9e-324},  // the smallest double: a denormal is in range
      {"", std::nullopt},  {"+1", std::nullopt},  {" 1", std::nullopt}, {"1 ", std::nullopt},
      {".", std::nullopt}, {"1e", std::nullopt},  {"1e+", std::nullopt}, {"0x10", std::nullopt},
      {"1,5", std::nullopt}, {"--1", std::nullopt}, {"in", std::nullopt}, {"nan(", std::nullopt},
      {"1e400", std::nullopt},   // too large
      {"1e-400", std::nullopt},  // too small: a non-zero number that would read as 0
  };
  for (const auto& c : cases) {
    std::optional<double> got = read_double(c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.value) << c.text;
      EXPECT_EQ(std::signbit(*got), std::signbit(*c.value)) << c.text;
    }
  }
  EXPECT_TRUE(std::isnan(read_double("NaN").value_or(0)));
  EXPECT_TRUE(std::isnan(read_double("nan(payload_1)").value_or(0)));
  // A float is rounded once, from the decimal (through a double it would round twice).
  EXPECT_EQ(read_float("1.00000005960464477550"), std::nextafter(1.0f, 2.0f));
  EXPECT_FALSE(read_float("1e39"));
  EXPECT_EQ(read_double("1e39"), 1e39);
}

TEST(Numbers, FloatTextIsTheShortestThatReadsBack) {
  struct Case {
    float v;
    const char* text;
  } cases[] = {
      {0.35f, "0.35"},    {1.0f, "1"},           {-1.5f, "-1.5"},
      {0.0f, "0"},        {-0.0f, "-0"},         {100.0f, "100"},
      {1e20f, "1e+20"},   {1.5e-7f, "1.5e-07"},  {1e-5f, "1e-05"},
      {0.0001f, "1e-04"},   // shorter than 0.0001
      {0.001f, "0.001"},    // as long as 1e-03: a tie goes to the plain form
      {123456790.0f, "123456792"},  // a whole number is written with all its digits
      {134217728.0f, "134217728"},
      {0x1p-12f, "0.00024414062"},  // halfway between two candidates: the even one
      {0x1p-126f, "1.1754944e-38"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::infinity(), "inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.v), c.text) << c.text;

  // Every power of two, its neighbour below (where the values reading back as it are lopsided)
  // and a spread of others read back exactly.
  std::vector<float> values;
  for (int e = -149; e < 128; ++e) {
    values.push_back(std::ldexp(1.0f, e));
    values.push_back(std::nextafter(std::ldexp(1.0f, e), 0.0f));
  }
  std::mt19937 bits(7);
  while (values.size() < 20000) {
    uint32_t u = bits();
    float f;
    std::memcpy(&f, &u, sizeof f);
    if (std::isfinite(f)) values.push_back(f);
  }
  for (float v : values) {
    const std::string text = float_text(v);
    EXPECT_EQ(read_float(text), v) << text;
#if defined(__GLIBCXX__)
    // Where the standard library has it, the text is to_chars's own.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    EXPECT_EQ(text, std::string(buf, r.ptr));
#endif
  }
}

TEST(Numbers, TheThreadLocaleDoesNotChangeTheText) {
  // A locale that writes a decimal comma, where this system has one.
  locale_t comma = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "pt_BR.UTF-8"})
    if ((comma = newlocale(LC_ALL_MASK, name, locale_t{}))) break;
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma installed";
  locale_t before = uselocale(comma);
  EXPECT_EQ(float_text(0.35f), "0.35");
  EXPECT_EQ(read_double("0.35"), 0.35);
  EXPECT_FALSE(read_double("0,35"));
  EXPECT_EQ(json(float_json(1.5f)).dump(), "1.5");
  uselocale(before);
  freelocale(comma);
}

}  // namespace
}  // namespace tor

namespace tor {
namespace {
TEST(Json, StrictParseRefusesDuplicateMembers) {
  EXPECT_TRUE(parse_strict(R"({"a":1,"b":{"a":2}})"));
  EXPECT_FALSE(parse_strict(R"({"a":1,"a":2})"));
  EXPECT_FALSE(parse_strict(R"({"s":{"uiLang":"en","uiLang":"pt-BR"}})"));
  EXPECT_FALSE(parse_strict("{"));
  EXPECT_FALSE(parse_strict("\xFF"));
  auto j = parse_strict(R"({"z":1,"a":2})");
  ASSERT_TRUE(j);
  EXPECT_EQ(j->begin().key(), "z");  // member order is kept
}

TEST(Json, BoundedParseBuildsTheSameValueAndStopsAtItsBounds) {
  // What the library's own parser builds, member order and all, for every kind of value.
  const std::string text =
      R"({"z":[1,-2,3.5,"x",true,null,{"b":{},"a":[]}],"a":{"q":"\u00e9","p":18446744073709551615}})";
  auto mine = parse_bounded(text, {});
  ASSERT_TRUE(mine.value);
  EXPECT_EQ(mine.value->dump(), json::parse(text).dump());
  // Every member of a large object, in order, a duplicate at its very end still found.
  std::string many = "{";
  for (int i = 0; i < 50000; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  auto big = parse_bounded(many + "\"end\":0}", {});
  ASSERT_TRUE(big.value);
  ASSERT_EQ(big.value->size(), 50001u);
  EXPECT_EQ((*big.value)["k49999"], 49999);
  EXPECT_EQ(std::next(big.value->begin(), 1234).key(), "k1234");
  EXPECT_EQ(parse_bounded(many + "\"k17\":0}", {}).fault, JsonParse::Fault::duplicate);

  using F = JsonParse::Fault;
  struct Case {
    const char* text;
    JsonBounds bounds;
    F fault;
  } cases[] = {
      {R"({"a":1,"b":2})", {.max_values = 2}, F::none},
      {R"({"a":1,"b":2})", {.max_values = 1}, F::too_many},
      {"[[1,2],[3]]", {.max_values = 5}, F::none},  // two lists and three numbers
      {"[[1,2],[3]]", {.max_values = 4}, F::too_many},
      {"[[[]]]", {.max_depth = 3}, F::none},
      {"[[[[]]]]", {.max_depth = 3}, F::too_deep},
      {R"(["[[[[", "\"[[[["])", {.max_depth = 1}, F::none},  // brackets inside strings
      {R"({"a":{"b":{"c":{}}}})", {.max_depth = 3}, F::too_deep},
      {"[1,", {}, F::malformed},
      {"{} {}", {}, F::malformed},
      {"", {}, F::malformed},
  };
  for (const auto& c : cases) {
    auto r = parse_bounded(c.text, c.bounds);
    EXPECT_EQ(r.fault, c.fault) << c.text;
    EXPECT_EQ(r.value.has_value(), c.fault == F::none) << c.text;
  }
  // A nesting far past the bound is refused without building it.
  std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  EXPECT_EQ(parse_bounded(deep, {.max_depth = 64}).fault, F::too_deep);
}
}  // namespace
}  // namespace tor
