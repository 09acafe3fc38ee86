/*
 * Tests the PARAM.SFO parser, the entry text helpers, the writer and the file reader. Parser tests
 * mostly take bytes laid out by raw_psf, which can also produce headers and offsets that
 * contradict the data. Writer tests check parts of the output directly and then feed it back
 * through psf_parse. Many values hold NULs, so their strings are built with an explicit length; a
 * plain literal would end at the first NUL.
 */
#include "formats/psf.hpp"

#include <gtest/gtest.h>

#include "formats/bytes.hpp"
#include "support/formats_support.hpp"

namespace tor::formats {
namespace {

using bytes::put_le16;
using bytes::put_le32;

// One 16-byte index record, with the fields in file order. key_off counts from the start of the
// key table, data_off from the start of the data table.
struct RawEntry {
  uint16_t key_off;
  uint16_t fmt;
  uint32_t len, max, data_off;
};

// A PSF file laid out by hand, so the tests do not depend on the writer.
std::string raw_psf(uint32_t count, const std::vector<RawEntry>& index, std::string_view keys,
                    std::string_view data) {
  std::string out;
  // Two records put the key table at 20 + 32 = 52. The size comes from the records really passed,
  // not from `count`, so a test can claim more entries than exist.
  const uint32_t key_start = 20 + 16 * static_cast<uint32_t>(index.size());
  put_le32(out, 0x46535000);
  put_le32(out, 0x101);
  put_le32(out, key_start);
  put_le32(out, key_start + static_cast<uint32_t>(keys.size()));
  put_le32(out, count);
  for (const auto& e : index) {
    put_le16(out, e.key_off);
    put_le16(out, e.fmt);
    put_le32(out, e.len);
    put_le32(out, e.max);
    put_le32(out, e.data_off);
  }
  out += keys;
  out += data;
  return out;
}

TEST(Psf, HeaderEdgesAndEmptyFile) {
  // One byte short of the 20-byte header.
  EXPECT_FALSE(psf_parse(std::string(19, '\0')));
  std::string wrong = raw_psf(0, {}, "", "");
  // Byte 0 of the magic is a NUL, so this damages its first letter.
  wrong[1] = 'X';
  EXPECT_FALSE(psf_parse(wrong));
  // No entries is a valid file: the result is an empty vector, not an empty optional.
  auto empty = psf_parse(raw_psf(0, {}, "", ""));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Psf, ReadsEntriesInIndexOrderWithLargerMaximum) {
  std::string keys("TITLE\0VERSION\0", 14);
  // The literal is split because "\0" followed directly by "01" would be read as the single octal
  // escape \001.
  std::string data("Hi\0\0" "01.00\0\0\0", 12);
  // TITLE: length 3, maximum 4. VERSION: maximum (2) below its length (6): length wins.
  auto e = psf_parse(raw_psf(2, {{0, 0x0204, 3, 4, 0}, {6, 0x0204, 6, 2, 4}}, keys, data));
  ASSERT_TRUE(e);
  ASSERT_EQ(e->size(), 2u);
  EXPECT_EQ((*e)[0].key, "TITLE");
  EXPECT_EQ((*e)[0].data, std::string("Hi\0", 3));
  EXPECT_EQ((*e)[0].max_len, 4u);
  EXPECT_EQ((*e)[1].key, "VERSION");
  EXPECT_EQ((*e)[1].max_len, 6u);
  EXPECT_EQ((*e)[1].as_string(), "01.00");
}

// Each case breaks one rule of the layout. In the last one, 0xFFFFFFF8 + 0x10 is 0x100000008,
// which 32-bit arithmetic would shrink to 8.
TEST(Psf, MalformedIndexFailsTheWholeParse) {
  std::string keys("A\0", 2);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"index cut short", raw_psf(2, {{0, 4, 1, 1, 0}}, "", "").substr(0, 30)},
      {"key offset past the end", raw_psf(1, {{500, 4, 1, 1, 0}}, keys, "x")},
      {"key without NUL", raw_psf(1, {{0, 4, 0, 0, 0}}, "ABC", "")},
      {"value past the end", raw_psf(1, {{0, 4, 10, 10, 0}}, keys, "xyz")},
      {"value offset wraps 32 bits", raw_psf(1, {{0, 4, 0x10, 0x10, 0xFFFFFFF8}}, keys, "x")},
  };
  for (const auto& c : cases) EXPECT_FALSE(psf_parse(c.bytes)) << c.what;
  // A bad entry after good ones still rejects everything.
  EXPECT_FALSE(psf_parse(raw_psf(2, {{0, 4, 1, 1, 0}, {0, 4, 99, 99, 0}}, keys, "x")));
}

TEST(Psf, CountIsCappedAt512) {
  // All 600 records are really present, so it is the cap and not the end of the file that stops
  // the reader. They share one key and one value byte, which the parser accepts.
  std::vector<RawEntry> index(600, RawEntry{0, 0x0204, 1, 1, 0});
  auto e = psf_parse(raw_psf(100000, index, std::string("K\0", 2), std::string(1, 'v')));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->size(), 512u);
}

TEST(Psf, AsStringByFormat) {
  struct Case {
    uint16_t fmt;
    std::string data;
    std::string text;
  } cases[] = {
      {kPsfInt32, std::string("\x01\0\0\0", 4), "1"},
      {kPsfInt32, std::string("\xFF\xFF\xFF\xFF", 4), "4294967295"},
      {kPsfInt32, std::string("AB", 2), "AB"},  // too short for a number: text
      {kPsfUtf8Nul, std::string("ABC\0\0\0", 6), "ABC"},
      {kPsfUtf8, std::string("A\0B\0", 4), std::string("A\0B", 3)},  // inner NULs stay
      {0x1234, "caf\xC3\xA9 \xFF", "caf\xC3\xA9 \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    PsfEntry e{"K", c.data, 0, c.fmt};
    EXPECT_EQ(e.as_string(), c.text) << c.fmt;
  }
}

// With room for 8 bytes, 7 are left for text because the NUL needs one. Room of 0 still stores the
// NUL, so the value is then longer than its maximum, and max_len is left as it was.
TEST(Psf, SetStrCutsToWholeCharactersWithinRoom) {
  struct Case {
    uint32_t max_len;
    std::string text;
    std::string stored;
  } cases[] = {
      {8, "ABCDEFGHIJKLMNOPQRST", std::string("ABCDEFG\0", 8)},
      {8, "ABCDEF\xC3\xA9XYZ", std::string("ABCDEF\0", 7)},  // byte 7 is inside "é"
      {8, "ABCDE\xE2\x82\xAC", std::string("ABCDE\0", 6)},   // a 3-byte "€" would end at 8
      {0, "anything", std::string("\0", 1)},
      {1, "anything", std::string("\0", 1)},
      {16, "short", std::string("short\0", 6)},
  };
  for (const auto& c : cases) {
    PsfEntry e{"TITLE", "old", c.max_len, kPsfUtf8Nul};
    e.set_str(c.text);
    EXPECT_EQ(e.data, c.stored) << c.text;
    EXPECT_EQ(e.max_len, c.max_len);
    EXPECT_EQ(e.fmt, kPsfUtf8Nul);
  }
}

TEST(Psf, WriterSortsPadsAndRoundTrips) {
  std::vector<PsfEntry> in = {
      {"TITLE", std::string("Torvane\0", 8), 128, kPsfUtf8Nul},
      {"DETAIL", std::string("Chapter 3\0", 10), 4, kPsfUtf8Nul},  // maximum below the length
      {"SUB_TITLE", std::string("x\0", 2), 2, kPsfUtf8Nul},
  };
  auto out = psf_write(in);
  ASSERT_TRUE(out) << out.error();
  std::string_view b = *out;
  // DETAIL\0 SUB_TITLE\0 TITLE\0 = 23 bytes, padded to 24.
  EXPECT_EQ(bytes::le32(b, 8), 20u + 48u);
  // The data table starts at 92, after the padding byte; the unpadded key table would have ended
  // at 91.
  EXPECT_EQ(bytes::le32(b, 12), 20u + 48u + 24u);
  EXPECT_EQ(b.substr(68, 24), std::string_view("DETAIL\0SUB_TITLE\0TITLE\0\0", 24));
  EXPECT_EQ(bytes::le32(b, 4), 0x101u);

  auto back = psf_parse(b);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 3u);
  const char* order[] = {"DETAIL", "SUB_TITLE", "TITLE"};
  // The inputs in the order the writer sorts them, lined up with `order`.
  const PsfEntry* src[] = {&in[1], &in[2], &in[0]};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*back)[i].key, order[i]);
    EXPECT_EQ((*back)[i].data, src[i]->data);
    EXPECT_EQ((*back)[i].fmt, src[i]->fmt);
    // DETAIL comes back with a maximum of 10 instead of 4, while TITLE keeps its 128.
    EXPECT_EQ((*back)[i].max_len, std::max<uint32_t>(src[i]->max_len, src[i]->data.size()));
  }
  // Written again, the parsed entries give the same bytes.
  auto again = psf_write(*back);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *out);
}

// Bytes compare as unsigned: 'B' (0x42) comes before 'b' (0x62), and 0xC3 comes last. The two "b"
// entries keep their input order, so 1 stays ahead of 4.
TEST(Psf, WriterSortIsByteWiseAndStable) {
  std::vector<PsfEntry> in = {{"b", "1", 1, 4}, {"\xC3\xA9", "2", 1, 4}, {"B", "3", 1, 4},
                              {"b", "4", 1, 4}, {"bb", "5", 1, 4}};
  auto out = psf_write(in);
  ASSERT_TRUE(out);
  auto back = psf_parse(*out);
  ASSERT_TRUE(back);
  std::string got;
  for (auto& e : *back) got += e.key + "=" + e.data + " ";
  EXPECT_EQ(got, "B=3 b=1 b=4 bb=5 \xC3\xA9=2 ");
}

TEST(Psf, WriterRefusesWhatTheFormatCannotHold) {
  // A reservation read from a damaged file must not become a 4 GiB allocation.
  std::vector<PsfEntry> huge = {{"TITLE", "x", 0xFFFFFFFF, kPsfUtf8Nul}};
  EXPECT_FALSE(psf_write(huge));
  // Key offsets are 16-bit: an entry whose key would start past 65535 cannot be addressed.
  std::vector<PsfEntry> keys;
  // Each key takes 1004 bytes plus a NUL. The 70th would start at 69 * 1005 = 69345, past the
  // limit; with 60 keys the last starts at 59295 and fits.
  for (int i = 0; i < 70; ++i) keys.push_back({std::to_string(1000 + i) + std::string(1000, 'k'), "", 0, 4});
  EXPECT_FALSE(psf_write(keys));
  keys.resize(60);
  EXPECT_TRUE(psf_write(keys));
}

TEST(Psf, MapAndFileReader) {
  auto bytes = psf_write({{"TITLE", std::string("Old\0", 4), 8, kPsfUtf8Nul},
                          {"TITLE_ID", std::string("BTUS40417\0", 10), 16, kPsfUtf8Nul}});
  ASSERT_TRUE(bytes);
  test::FormatsTempDir dir;
  test::spit(dir / "PARAM.SFO", *bytes);
  auto map = read_sfo(dir / "PARAM.SFO");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("TITLE_ID"), "BTUS40417");
  EXPECT_FALSE(read_sfo(dir / "missing.SFO"));
  test::spit(dir / "junk.SFO", "not a psf file at all");
  EXPECT_FALSE(read_sfo(dir / "junk.SFO"));

  // A later duplicate key wins.
  std::string keys("TITLE\0", 6);
  // Both records point at the same key, with "A" at data offset 0 and "B" at offset 1.
  auto dup = psf_map(raw_psf(2, {{0, 4, 1, 1, 0}, {0, 4, 1, 1, 1}}, keys, "AB"));
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->at("TITLE"), "B");
}

}  // namespace
}  // namespace tor::formats
