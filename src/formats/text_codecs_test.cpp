/*
 * Checks the Base64 encoder, the data URL builders and plist_strings against fixed inputs and
 * outputs. The cases that need a file write it into a temporary folder first.
 */
#include <gtest/gtest.h>

#include "formats/base64.hpp"
#include "formats/plist.hpp"
#include "support/formats_support.hpp"

namespace tor::formats {
namespace {

TEST(Base64, Rfc4648VectorsAndAllByteValues) {
  // The inputs cover all three padding lengths; the last one yields both '/' and '+', the two
  // symbols that differ in the URL variant of the alphabet.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\0\xFF\xFE", 3), "AP/+"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base64(in), out) << in;

  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string enc = base64(all);
  // 256 bytes make 85 groups of three and one byte left over: 86 * 4 = 344 characters.
  EXPECT_EQ(enc.size(), 344u);
  EXPECT_EQ(enc.substr(0, 8), "AAECAwQF");
  EXPECT_EQ(enc.substr(336), "/P3+/w==");
}

TEST(Base64, DataUrls) {
  EXPECT_EQ(data_url_from_bytes("foo", "image/png"), "data:image/png;base64,Zm9v");
  EXPECT_EQ(data_url_from_bytes("", "text/plain"), "data:text/plain;base64,");
  test::FormatsTempDir dir;
  test::spit(dir / "ICON0.PNG", "fooba");
  EXPECT_EQ(data_url(dir / "ICON0.PNG", "image/png"), "data:image/png;base64,Zm9vYmE=");
  EXPECT_FALSE(data_url(dir / "missing.png", "image/png"));
  EXPECT_FALSE(data_url(dir.path(), "image/png"));  // a folder is not readable as a file
}

TEST(PlistStrings, ValuesUnderAKey) {
  // Whitespace may separate a key from its string. A key followed by a true element gives no
  // value, and a longer key with the same beginning does not match. Escapes are decoded once, and
  // the quot entity stays as written.
  const std::string plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>system-entities</key><array>
  <dict><key>dev-entry</key><string>/dev/disk4</string>
        <key>mount-point</key>
        	<string>/Volumes/TORVANE &amp; co</string></dict>
  <dict><key>mount-point</key><true/></dict>
  <dict><key>mount-point</key> <string>/Volumes/a&lt;b&gt;c &amp;lt; &quot;</string></dict>
  <dict><key>mount-points</key><string>/not/this</string></dict>
</array></dict></plist>)";
  EXPECT_EQ(plist_strings(plist, "mount-point"),
            (std::vector<std::string>{"/Volumes/TORVANE & co", "/Volumes/a<b>c &lt; &quot;"}));
  EXPECT_EQ(plist_strings(plist, "dev-entry"), std::vector<std::string>{"/dev/disk4"});
  EXPECT_TRUE(plist_strings(plist, "image-path").empty());
  EXPECT_TRUE(plist_strings("<key>k</key><string>unterminated", "k").empty());
  EXPECT_EQ(plist_strings("<key>k</key><string></string>", "k"), std::vector<std::string>{""});
}

}  // namespace
}  // namespace tor::formats
