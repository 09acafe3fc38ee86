/*
 * Tests the binary key-value reader, the tree lookups and the writer. Most inputs are spelled out
 * byte by byte, and the sample file is shared by the round-trip and the typed-value tests. Error
 * cases compare the full message including the byte position, so a change to when the reader
 * advances will show up here.
 */
#include "formats/vdf.hpp"

#include <gtest/gtest.h>

namespace tor::formats::vdf {
namespace {

// Takes ints so that values such as 0xFF can be listed without a narrowing error.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

std::string written(const List& l) {
  std::string out;
  write_list(out, l);
  return out;
}

// A shortcuts.vdf in Steam's own shape, with values of every kind the launcher does not interpret.
std::string sample_shortcuts() {
  // The pieces are appended separately for two reasons: a NUL inside a literal would end it, and
  // "\x02appid" would take the 'a' as another hex digit.
  std::string s;
  s += '\0'; s += "shortcuts"; s += '\0';
  s += '\0'; s += "0"; s += '\0';
  s += '\x02'; s += "appid"; s += '\0'; s += bytes({0x78, 0x56, 0x34, 0x92});
  s += '\x01'; s += "AppName"; s += '\0'; s += "Torvane 2"; s += '\0';
  s += '\x01'; s += "Exe"; s += '\0'; s += "\"/Applications/T.app\""; s += '\0';
  // Two UTF-16LE units, 'T' and U+20AC, and then the zero unit that ends the string.
  s += '\x05'; s += "Wide"; s += '\0'; s += bytes({'T', 0, 0xAC, 0x20, 0, 0});
  s += '\x07'; s += "LastPlayed64"; s += '\0'; s += bytes({1, 2, 3, 4, 5, 6, 7, 8});
  s += '\x03'; s += "Float"; s += '\0'; s += bytes({0, 0, 0x80, 0x3F});
  s += '\x0A'; s += "Signed64"; s += '\0'; s += bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  s += '\0'; s += "tags"; s += '\0';
  s += '\x01'; s += "0"; s += '\0'; s += "favorite"; s += '\0';
  s += '\x0B';  // the other end marker
  s += '\x08';  // end of "0"
  s += '\x08';  // end of "shortcuts"
  s += '\x08';  // end of the file's list
  return s;
}

TEST(Vdf, ReadWriteIsByteIdentical) {
  const std::string cases[] = {
      "", bytes({0x08}), sample_shortcuts(),
      sample_shortcuts().substr(0, sample_shortcuts().size() - 1),  // top level without marker
  };
  for (const auto& c : cases) {
    auto l = parse(c);
    ASSERT_TRUE(l) << l.error();
    EXPECT_EQ(written(*l), c);
  }
  auto empty = parse("");
  // Empty input and a lone 0x08 both give no items; only `end` tells them apart, and the writer
  // needs it to restore the same bytes.
  EXPECT_TRUE(empty->items.empty());
  EXPECT_EQ(empty->end, End::None);
  EXPECT_EQ(parse(bytes({0x08}))->end, End::List);
}

TEST(Vdf, TreeHoldsTypedValues) {
  auto top = parse(sample_shortcuts());
  ASSERT_TRUE(top);
  const auto& shortcuts = std::get<List>(top->items.at(0).value);
  const auto& entry = std::get<List>(shortcuts.items.at(0).value);
  // The bytes 78 56 34 92 give 0x92345678, which is negative as an int32, hence the cast.
  EXPECT_EQ(std::get<Int>(entry.find("appid")->value).value, static_cast<int32_t>(0x92345678));
  // Stored as "Wide", so this lookup also depends on case being ignored.
  EXPECT_EQ(std::get<WStr>(entry.find("wide")->value).bytes, bytes({'T', 0, 0xAC, 0x20}));
  const auto& other = std::get<Other>(entry.find("LastPlayed64")->value);
  EXPECT_EQ(other.type, 0x07);
  EXPECT_EQ(other.bytes.size(), 8u);
  EXPECT_EQ(std::get<List>(entry.find("tags")->value).end, End::Alt);
}

// For a value that cannot be read, the position is where it starts: 01 'k' 00 puts the string at
// byte 3. Unknown types are reported after their key, so 1F 00, with an empty key, fails at byte
// 2.
TEST(Vdf, ErrorsNameWhatAndWhere) {
  struct Case {
    const char* what;
    std::string input;
    std::string error;
  } cases[] = {
      {"two end markers", bytes({0x08, 0x08}), "binary VDF: data after the end at byte 1"},
      {"string without NUL", bytes({0x01, 'k', 0, 'a', 'b'}), "binary VDF: unterminated string at byte 3"},
      {"key without NUL", bytes({0x02, 'k', 'e'}), "binary VDF: unterminated string at byte 1"},
      {"nested list cut off", bytes({0x00, 'k', 0, 0x01, 'a', 0, 'b', 0}),
       "binary VDF: unexpected end at byte 8"},
      {"int cut off", bytes({0x02, 'n', 0, 1, 2}), "binary VDF: unexpected end at byte 3"},
      {"wide string without end", bytes({0x05, 'w', 0, 'a', 0, 'b'}), "binary VDF: unexpected end at byte 3"},
      {"64-bit value cut off", bytes({0x07, 'q', 0, 1, 2, 3, 4}), "binary VDF: unexpected end at byte 3"},
      {"unknown type", bytes({0x09, 'x', 0}), "binary VDF: unknown type 0x09 at byte 3"},
      {"unknown type above 9", bytes({0x1F, 0}), "binary VDF: unknown type 0x1f at byte 2"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.input);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(Vdf, NestingLimit) {
  auto nested = [](int n) {
    std::string s;
    // One level is three bytes: type 0x00, the key "k" and its NUL.
    for (int i = 0; i < n; ++i) s += std::string("\0k\0", 3);
    // There are n markers for n nested lists, so the top level itself ends without one.
    return s + std::string(n, '\x08');
  };
  auto ok = parse(nested(64));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(written(*ok), nested(64));
  auto deep = parse(nested(65));
  ASSERT_FALSE(deep);
  // The limit is hit on entering the 65th list, after 65 * 3 = 195 bytes and before anything
  // inside it is read.
  EXPECT_EQ(deep.error(), "binary VDF: nested too deep at byte " + std::to_string(65 * 3));
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_FALSE(parse(nested(100000)));
}

TEST(Vdf, LookupsIgnoreAsciiCaseOnly) {
  List l;
  l.set("AppName", Str{"Torvane"});
  l.set("appid", Int{7});
  // Capital É is C3 89 and small é is C3 A9; the second byte differs and is not folded.
  l.set("\xC3\x89t\xC3\xA9", Str{"accents"});
  EXPECT_EQ(l.get_str("appname"), "Torvane");
  EXPECT_EQ(l.get_str("APPNAME"), "Torvane");
  EXPECT_FALSE(l.get_str("appid"));  // an Int is not a text
  EXPECT_FALSE(l.get_str("missing"));
  EXPECT_FALSE(l.get_str("\xC3\xA9t\xC3\xA9"));  // non-ASCII bytes must match exactly
  l.items.push_back({"Bad", Str{"\xFF"}});
  // 0xFF is never valid UTF-8, so the text shows U+FFFD while the item keeps its raw byte.
  EXPECT_EQ(l.get_str("bad"), "\xEF\xBF\xBD");

  l.set("APPID", Int{9});  // existing key: same position, new value
  // Three items from set plus the one pushed directly; setting "APPID" added none.
  ASSERT_EQ(l.items.size(), 4u);
  EXPECT_EQ(l.items[1].key, "appid");
  EXPECT_EQ(std::get<Int>(l.items[1].value).value, 9);
  l.set("icon", Str{""});
  EXPECT_EQ(l.items.back().key, "icon");
}

TEST(Vdf, WriterKeepsFramingForTextWithNul) {
  List l;
  // Written in full, the 'b' after the inner NUL would be read as the type byte of the next item.
  l.set("Exe", Str{std::string("a\0b", 3)});
  l.set(std::string("k\0ey", 4), Int{1});
  // The units are 'a', zero, 'b'; only the first one is written.
  l.set("W", WStr{std::string("a\0\0\0b\0", 6)});
  auto back = parse(written(l));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->get_str("Exe"), "a");
  EXPECT_TRUE(back->find("k"));
  EXPECT_EQ(std::get<WStr>(back->find("W")->value).bytes, std::string("a\0", 2));
}

}  // namespace
}  // namespace tor::formats::vdf
