#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

namespace tor {
namespace {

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
}  // namespace
}  // namespace tor
