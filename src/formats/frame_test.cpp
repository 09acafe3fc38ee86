/*
 * Runs the frame conversion on hand-written headers, then takes a PNG apart at fixed offsets, and
 * finally decodes one with decode_png and, where installed, pngcheck and ImageMagick. The checks
 * before the peers need no outside tool, so they still run where those are absent.
 */
#include "formats/frame.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include "formats/bytes.hpp"
#include "formats/png.hpp"
#include "support/formats_data.hpp"
#include "support/formats_support.hpp"

namespace tor::formats {
namespace {

TEST(FrameHeader, AcceptedAndRefusedHeaders) {
  // Twelve bytes fill both a 2 x 2 RGB picture and a 3 x 4 grey one.
  const std::string px6(12, 'p');
  struct Case {
    std::string input;
    bool ok;
    uint32_t w = 0, h = 0, channels = 0;
  } cases[] = {
      {"P6\n2 2\n255\n" + px6, true, 2, 2, 3},
      {"P6\n# made by the game\n2 2 # size\n255\n" + px6, true, 2, 2, 3},
      {"P6 2\t2\r255 " + px6 + "extra", true, 2, 2, 3},
      {"P5\n3 4\n255\n" + px6, true, 3, 4, 1},
      {"P6\n16384 1\n255\n" + std::string(16384 * 3, 'p'), true, 16384, 1, 3},
      {"P6\n2 2\n65535\n" + px6 + px6, false},
      {"P6\n0 2\n255\n" + px6, false},
      {"P6\n16385 1\n255\n" + std::string(16385 * 3, 'p'), false},
      {"P6\n2 2\n255\n" + px6.substr(1), false},          // one byte short
      {"P6\n2 2\n255", false},                              // nothing after the maximum
      {"P6\n2 2\n255x" + px6, false},                       // not white space after it
      {"P62 2\n255\n" + px6, false},                        // no white space before the width
      {"P6\n2 2 # comment to the end", false},
      {"P3\n2 2\n255\n" + px6, false},
      {"P6\n99999999999999999999999 2\n255\n" + px6, false},
      {"P6\n-2 2\n255\n" + px6, false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto pnm = read_pnm(c.input);
    // The message is cut to 30 characters because some inputs hold about 49 KB of pixels.
    ASSERT_EQ(pnm.has_value(), c.ok) << c.input.substr(0, 30);
    if (!c.ok) {
      EXPECT_FALSE(ppm_to_png(c.input));
      continue;
    }
    EXPECT_EQ(pnm->width, c.w);
    EXPECT_EQ(pnm->height, c.h);
    EXPECT_EQ(pnm->channels, c.channels);
    EXPECT_EQ(pnm->pixels.size(), size_t{c.w} * c.h * c.channels);
  }
}

TEST(FramePng, LayoutIsSubFilteredRowsInOneIdat) {
  const std::string pixels = test::formats_frame_pixels(5, 3, 3, 1);
  auto png = ppm_to_png("P6\n5 3\n255\n" + pixels);
  ASSERT_TRUE(png);
  std::string_view b = *png;
  ASSERT_EQ(b.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(b.substr(12, 4), "IHDR");
  // After the 8-byte signature, IHDR has its type at 12, width at 16, height at 20 and CRC at 29,
  // so the IDAT length stands at 33 and its data at 41.
  EXPECT_EQ(bytes::be32(b, 16), 5u);
  EXPECT_EQ(bytes::be32(b, 20), 3u);
  EXPECT_EQ(b.substr(24, 5), std::string_view("\x08\x02\0\0\0", 5));
  EXPECT_EQ(b.substr(37, 4), "IDAT");
  const uint32_t idat_len = bytes::be32(b, 33);
  EXPECT_EQ(b.substr(41 + idat_len + 4 + 4, 4), "IEND");
  EXPECT_EQ(b.size(), 41 + idat_len + 4 + 12);

  // Each row takes 1 filter byte plus 5 * 3 pixel bytes.
  std::string lines(3 * 16, '\0');
  auto* d = libdeflate_alloc_decompressor();
  // With a null size pointer, libdeflate reports success only when the output fills lines exactly,
  // which also proves the total size of the rows.
  auto r = libdeflate_zlib_decompress(d, b.data() + 41, idat_len, lines.data(), lines.size(), nullptr);
  libdeflate_free_decompressor(d);
  ASSERT_EQ(r, LIBDEFLATE_SUCCESS);
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(lines[y * 16], 1);
    EXPECT_EQ(lines[y * 16 + 1], pixels[y * 15]);
    // Byte 4 of a row is the red of the second pixel, stored as its difference from the red of the
    // first.
    EXPECT_EQ(static_cast<uint8_t>(lines[y * 16 + 4]),
              static_cast<uint8_t>(pixels[y * 15 + 3] - pixels[y * 15]));
  }

  // Read as grey, the picture needs only 15 of these bytes and the rest is ignored. Its second
  // pixel starts at rgba[4], and red and green must both equal pixels[1].
  auto grey = decode_png(*ppm_to_png("P5\n5 3\n255\n" + pixels));
  ASSERT_TRUE(grey) << grey.error();
  EXPECT_EQ(grey->rgba[4], static_cast<uint8_t>(pixels[1]));
  EXPECT_EQ(grey->rgba[5], static_cast<uint8_t>(pixels[1]));
}

TEST(FramePng, PeersAcceptTheConvertedFrame) {
  const std::string pixels = test::formats_frame_pixels(640, 360, 3, 9);
  auto png = ppm_to_png("P6\n# captured frame\n640 360\n255\n" + pixels);
  ASSERT_TRUE(png);
  auto mine = decode_png(*png);
  ASSERT_TRUE(mine) << mine.error();
  ASSERT_EQ(mine->width, 640u);
  // Compares the blue of every 997th pixel, 232 in all.
  for (size_t i = 0; i < 640 * 360; i += 997) ASSERT_EQ(mine->rgba[4 * i + 2], static_cast<uint8_t>(pixels[3 * i + 2]));

  if (!test::have_tool("pngcheck") || !test::have_tool("convert")) GTEST_SKIP() << "no peers";
  test::FormatsTempDir dir;
  // The first third of the RGB bytes serves as a grey picture of the same size.
  const std::string grey_pixels = pixels.substr(0, 640 * 360);
  test::spit(dir / "rgb.png", *png);
  test::spit(dir / "grey.png", *ppm_to_png("P5 640 360 255\n" + grey_pixels));
  struct Peer {
    const char* file;
    const char* pngcheck_says;
    const char* raw_format;
    const std::string* expected;
  } peers[] = {{"rgb.png", "(640x360, 24-bit RGB, non-interlaced", "rgb:-", &pixels},
               {"grey.png", "(640x360, 8-bit grayscale, non-interlaced", "gray:-", &grey_pixels}};
  for (const auto& p : peers) {
    const std::string file = test::sh_quote((dir / p.file).string());
    auto check = test::run_tool("pngcheck " + file + " 2>&1");
    EXPECT_EQ(check.exit_code, 0) << check.output;
    EXPECT_NE(check.output.find(p.pngcheck_says), std::string::npos) << check.output;
    auto raw = test::run_tool("convert " + file + " -depth 8 " + p.raw_format);
    ASSERT_EQ(raw.exit_code, 0);
    // A plain comparison keeps a mismatch from printing up to 691200 bytes of pixels.
    EXPECT_TRUE(raw.output == *p.expected) << p.file << ": ImageMagick decodes other pixels";
  }
}

}  // namespace
}  // namespace tor::formats
