/*
 * Exercises the icon container code both ways: write_icns output is compared byte for byte with a
 * file put together by hand, then goes through read_icns to recover the members. Refusals are
 * matched on a fragment of the error text, so the rest of the wording may change. The slot test
 * looks only at the kIcnsPngSlots table and touches no file.
 */
#include "formats/icns.hpp"

#include <gtest/gtest.h>

#include <set>

#include "formats/bytes.hpp"

namespace tor::formats {
namespace {

std::string be32(uint32_t v) {
  std::string s;
  bytes::put_be32(s, v);
  return s;
}

TEST(Icns, WritesTheLayoutAndReadsItBack) {
  // The explicit length keeps the NUL and the byte after it; a plain literal would stop at the
  // NUL.
  std::vector<IcnsMember> members = {{"icp4", std::string("\x89PNG\0a", 6)}, {"ic10", ""}};
  auto file = write_icns(members);
  ASSERT_TRUE(file) << file.error();
  // Each length counts its own 8-byte header: 8 + 6 = 14, an empty member is 8, and the file is 8
  // + 14 + 8 = 30.
  EXPECT_EQ(*file, "icns" + be32(30) + "icp4" + be32(14) + std::string("\x89PNG\0a", 6) + "ic10" +
                       be32(8));
  auto back = read_icns(*file);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].type, "icp4");
  EXPECT_EQ((*back)[0].data, members[0].data);
  EXPECT_EQ((*back)[1].type, "ic10");
  EXPECT_EQ((*back)[1].data, "");
  EXPECT_EQ(read_icns("icns" + be32(8))->size(), 0u);
}

TEST(Icns, RefusesMemberTypesThatAreNotFourLetters) {
  // The type with a line break has four characters, so a length check alone would let it through.
  for (const char* type : {"ic1", "ic100", "ic\n1", ""}) {
    auto r = write_icns({{type, "x"}});
    ASSERT_FALSE(r) << type;
    EXPECT_NE(r.error().find("is not four letters"), std::string::npos);
  }
}

TEST(Icns, RefusesMalformedFiles) {
  // 8 bytes of header and 2 of data; behind the file header this makes the 18 bytes that one
  // expected error mentions.
  const std::string member = "ic07" + be32(10) + "ab";
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  for (const auto& c : std::vector<Case>{
           {"empty", "", "not an icon file"},
           {"wrong magic", "icnz" + be32(8), "not an icon file"},
           {"length below the file", "icns" + be32(8) + member, "the length field says 8 bytes"},
           {"length past the file", "icns" + be32(40) + member, "the file has 18"},
           {"cut member header", "icns" + be32(12) + "ic07", "cut off at byte 8"},
           {"member shorter than its header", "icns" + be32(16) + "ic07" + be32(7),
            "member 0 has a bad length (7)"},
           {"member past the end", "icns" + be32(18) + "ic07" + be32(11) + "ab",
            "member 0 has a bad length (11)"},
           {"second member bad", "icns" + be32(26) + member + "ic08" + be32(0),
            "member 1 has a bad length (0)"},
       }) {
    auto r = read_icns(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.what << ": " << r.error();
  }
}

TEST(Icns, SlotsCoverEveryPngMemberOnce) {
  std::set<std::string_view> types;
  for (const auto& s : kIcnsPngSlots) {
    EXPECT_TRUE(types.insert(s.type).second) << s.type;
    EXPECT_EQ(s.pixels & (s.pixels - 1), 0u) << s.type;  // a power of two
  }
}

}  // namespace
}  // namespace tor::formats
