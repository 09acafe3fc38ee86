/*
 * Tests the PNG decoder, encoder and sampler. Most decoder inputs start as a RawPng description
 * that png_bytes turns into a file, with chunk framing each part. Encoder output goes back through
 * decode_png and, where the tools are installed, through pngcheck and ImageMagick as well. The
 * sampler is checked against values worked out by hand.
 */
#include "formats/png.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include "formats/bytes.hpp"
#include "support/formats_data.hpp"
#include "support/formats_support.hpp"

namespace tor::formats {
namespace {

// A PNG laid out by hand (filter 0 rows), so decoding is tested on inputs no encoder here made.
struct RawPng {
  RawPng(uint32_t w, uint32_t h, uint8_t d, uint8_t ct, std::string r, std::string extra = "")
      : width(w), height(h), depth(d), color_type(ct), rows(std::move(r)),
        extra_chunks(std::move(extra)) {}
  uint32_t width, height;
  uint8_t depth, color_type;
  std::string rows;  // unfiltered scanlines without the filter byte
  // Complete chunks, length and CRC included, that png_bytes copies as they are between IHDR and
  // IDAT.
  std::string extra_chunks;
};

// The length covers the body alone, while the CRC covers type and body, hence the start position
// taken after the length is written.
void chunk(std::string& out, const char* type, std::string_view body) {
  bytes::put_be32(out, static_cast<uint32_t>(body.size()));
  const size_t at = out.size();
  out.append(type, 4);
  out += body;
  bytes::put_be32(out, libdeflate_crc32(0, out.data() + at, out.size() - at));
}

std::string png_bytes(const RawPng& p) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  bytes::put_be32(ihdr, p.width);
  bytes::put_be32(ihdr, p.height);
  ihdr += static_cast<char>(p.depth);
  ihdr += static_cast<char>(p.color_type);
  ihdr += '\0';
  ihdr += '\0';
  ihdr += '\0';  // no interlace
  chunk(out, "IHDR", ihdr);
  out += p.extra_chunks;
  // Without rows no IDAT is written here, which lets extra_chunks bring its own.
  if (!p.rows.empty()) {
    // The row size comes from the data, not from width and depth: 48 bytes over 4 rows give 12
    // each, while 12 bytes over 4 rows give 3, too short for a 4-pixel RGB header.
    const size_t stride = p.rows.size() / p.height;
    std::string lines;
    for (size_t y = 0; y < p.height; ++y) lines += '\0' + p.rows.substr(y * stride, stride);
    auto* c = libdeflate_alloc_compressor(6);
    std::string z(libdeflate_zlib_compress_bound(c, lines.size()), '\0');
    z.resize(libdeflate_zlib_compress(c, lines.data(), lines.size(), z.data(), z.size()));
    libdeflate_free_compressor(c);
    chunk(out, "IDAT", z);
  }
  chunk(out, "IEND", "");
  return out;
}

std::string rgba_of(const Picture& p) { return std::string(p.rgba.begin(), p.rgba.end()); }

TEST(PngDecode, ExpandsEveryColourTypeToRgba) {
  struct Case {
    const char* what;
    RawPng png;
    std::string rgba;
  } cases[] = {
      {"gray 8", {2, 1, 8, 0, "\x10\xF0"}, "\x10\x10\x10\xFF\xF0\xF0\xF0\xFF"},
      {"gray 16 keeps the high byte", {1, 1, 16, 0, "\xAB\xCD"}, "\xAB\xAB\xAB\xFF"},
      {"gray 1 bit", {3, 1, 1, 0, "\xA0"}, std::string("\xFF\xFF\xFF\xFF\0\0\0\xFF\xFF\xFF\xFF\xFF", 12)},
      {"gray + alpha", {1, 1, 8, 4, "\x20\x80"}, "\x20\x20\x20\x80"},
      {"rgb 8", {1, 1, 8, 2, "\x01\x02\x03"}, "\x01\x02\x03\xFF"},
      {"rgb 16", {1, 1, 16, 2, std::string("\x11\x00\x22\x00\x33\x00", 6)}, "\x11\x22\x33\xFF"},
      {"rgba 8", {1, 1, 8, 6, "\x01\x02\x03\x04"}, "\x01\x02\x03\x04"},
      {"rgba 16", {1, 1, 16, 6, "\x01\x99\x02\x99\x03\x99\x04\x99"}, "\x01\x02\x03\x04"},
      {"palette with transparency",
       {2, 1, 8, 3, std::string("\x01\x00", 2), [] {
          // tRNS lists alpha per palette entry from 0 on. One byte covers entry 0 only, so entry 1
          // stays opaque; the pixels use entry 1 first, then 0.
          std::string c;
          chunk(c, "PLTE", "\x10\x20\x30\x40\x50\x60");
          chunk(c, "tRNS", "\x7F");
          return c;
        }()},
       "\x40\x50\x60\xFF\x10\x20\x30\x7F"},
      {"rgb with a transparent colour",
       {2, 1, 8, 2, std::string("\x01\x02\x03\x04\x05\x06", 6), [] {
          std::string c;
          // For RGB images tRNS names one colour as three 16-bit samples, even at depth 8. It
          // equals the first pixel, whose alpha becomes 0 while its colour stays.
          chunk(c, "tRNS", std::string("\0\x01\0\x02\0\x03", 6));
          return c;
        }()},
       std::string("\x01\x02\x03\0\x04\x05\x06\xFF", 8)},
  };
  for (const auto& c : cases) {
    auto p = decode_png(png_bytes(c.png));
    ASSERT_TRUE(p) << c.what << ": " << p.error();
    EXPECT_EQ(p->width, c.png.width) << c.what;
    EXPECT_EQ(p->height, 1u) << c.what;
    EXPECT_EQ(rgba_of(*p), c.rgba) << c.what;
  }
}

TEST(PngDecode, SizeLimits) {
  struct Case {
    uint32_t w, h;
    const char* error;  // null: accepted
  } cases[] = {
      {1, 1, nullptr},
      {8192, 8192, nullptr},
      {8193, 100, "8193x100: not an icon size"},
      {100, 8193, "100x8193: not an icon size"},
      // A header may declare anything; it must be refused before pixel memory is taken.
      {0x7FFFFFFF, 0x7FFFFFFF, "2147483647x2147483647: not an icon size"},
  };
  for (const auto& c : cases) {
    // One-bit grey keeps even the 8192 x 8192 image tiny to store.
    const size_t stride = (c.w + 7) / 8;
    std::string idat;  // refused sizes get a token IDAT so the header reading reaches its end
    if (c.error) chunk(idat, "IDAT", "x");
    // 8192 pixels at one bit are 1024 bytes a row, 8 MiB in all before compression, against 256
    // MiB once decoded.
    RawPng raw{c.w, c.h, 1, 0, c.error ? "" : std::string(stride * c.h, '\0'), idat};
    auto p = decode_png(png_bytes(raw));
    if (!c.error) {
      ASSERT_TRUE(p) << p.error();
      EXPECT_EQ(p->rgba.size(), size_t{c.w} * c.h * 4);
      EXPECT_EQ(p->rgba[0], 0);
      // Zero bits decode to black, and the last byte is an alpha, which grey without transparency
      // gets as 255.
      EXPECT_EQ(p->rgba.back(), 255);
    } else {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error(), c.error);
    }
  }
}

TEST(PngDecode, DamagedInputGivesTheDecoderMessage) {
  const std::string good = png_bytes({4, 4, 8, 2, std::string(48, 'x')});
  std::string bad_crc = good;
  // 8 bytes of signature, 8 of length and type and 13 of IHDR data put the CRC at offset 29.
  bad_crc[29] ^= 1;  // inside IHDR's CRC
  const std::string cases[] = {
      "", "not a png", good.substr(0, 20), good.substr(0, good.size() - 30), bad_crc,
      png_bytes({4, 4, 8, 2, std::string(12, 'x')}),  // too little image data
  };
  for (const auto& c : cases) {
    auto p = decode_png(c);
    ASSERT_FALSE(p);
    EXPECT_FALSE(p.error().empty());
  }
}

TEST(PngEncode, RoundTripsAndPeersAgree) {
  // Each row picks its own filter: a frame-like picture, a single pixel, a single row and column,
  // and a flat one all decode to the pixels they were made from.
  Picture flat;
  flat.width = 40;
  flat.height = 30;
  // By the encoder's cost rule the first row costs 160 * 56 = 8960 unfiltered and 4 * 56 = 224
  // with Sub, so Sub wins; in the rows below, Up leaves only zeros.
  flat.rgba.assign(size_t{40} * 30 * 4, 200);
  for (const Picture& p : {test::formats_picture(1, 1, 1), test::formats_picture(33, 1, 2),
                           test::formats_picture(1, 29, 3), flat}) {
    auto png = encode_png(p);
    ASSERT_TRUE(png) << png.error();
    auto back = decode_png(*png);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, p.width);
    EXPECT_EQ(back->height, p.height);
    EXPECT_EQ(back->rgba, p.rgba) << p.width << "x" << p.height;
  }
  Picture pic = test::formats_picture(97, 61, 5);
  auto png = encode_png(pic);
  ASSERT_TRUE(png) << png.error();
  auto back = decode_png(*png);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 97u);
  EXPECT_EQ(back->height, 61u);
  EXPECT_EQ(back->rgba, pic.rgba);

  // Skipping only here keeps the round trips above running on machines without the tools.
  if (!test::have_tool("pngcheck") || !test::have_tool("convert")) GTEST_SKIP() << "no peers";
  test::FormatsTempDir dir;
  test::spit(dir / "p.png", *png);
  const std::string file = test::sh_quote((dir / "p.png").string());
  auto check = test::run_tool("pngcheck " + file + " 2>&1");
  EXPECT_EQ(check.exit_code, 0) << check.output;
  EXPECT_NE(check.output.find("(97x61, 32-bit RGB+alpha, non-interlaced"), std::string::npos) << check.output;
  // The rgba:- output is raw samples on standard output with no header, so it can be compared with
  // the pixels directly.
  auto pixels = test::run_tool("convert " + file + " -depth 8 rgba:-");
  ASSERT_EQ(pixels.exit_code, 0);
  // EXPECT_TRUE, not EXPECT_EQ, keeps thousands of binary bytes out of the failure text.
  EXPECT_TRUE(pixels.output == rgba_of(pic)) << "ImageMagick decodes other pixels";
}

TEST(PngEncode, RefusesPicturesThatDoNotMatchTheirSize) {
  Picture empty;
  EXPECT_FALSE(encode_png(empty));
  Picture short_data{2, 2, std::vector<uint8_t>(15)};
  EXPECT_FALSE(encode_png(short_data));
}

TEST(PngSample, BilinearPremultipliedAndClamped) {
  // 2 x 2: opaque red, transparent green / opaque blue, half-transparent white.
  Picture p{2, 2, {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255, 255, 51}};
  struct Case {
    float x, y;
    Rgbaf want;
  } cases[] = {
      {0, 0, {255, 0, 0, 1}},
      {1, 0, {0, 0, 0, 0}},          // a transparent colour contributes nothing
      {0.5f, 0, {127.5f, 0, 0, 0.5f}},
      {-5, -5, {255, 0, 0, 1}},      // clamped to the first pixel centre
      {9, 9, {51, 51, 51, 0.2f}},    // clamped to the last, premultiplied by 0.2
      {0.5f, 0.5f, {(255 + 51) / 4.0f, 51 / 4.0f, (255 + 51) / 4.0f, 2.2f / 4}},
      {0, 0.25f, {191.25f, 0, 63.75f, 1}},
  };
  // At (0.5, 0.5) all four weights are 0.25. The alphas 1, 0, 1 and 0.2 add up to 2.2, and white
  // at alpha 0.2 brings 51 to each channel, hence (255 + 51) / 4 for red. At (0, 0.25) the weights
  // are 0.75 for red and 0.25 for blue: 191.25 and 63.75.
  for (const auto& c : cases) {
    Rgbaf s = sample(p, c.x, c.y);
    EXPECT_NEAR(s.r, c.want.r, 1e-3) << c.x << "," << c.y;
    EXPECT_NEAR(s.g, c.want.g, 1e-3) << c.x << "," << c.y;
    EXPECT_NEAR(s.b, c.want.b, 1e-3) << c.x << "," << c.y;
    EXPECT_NEAR(s.a, c.want.a, 1e-5) << c.x << "," << c.y;
  }
  // With one pixel both axes clamp to 0, so any position gives that pixel.
  Picture one{1, 1, {10, 20, 30, 255}};
  EXPECT_NEAR(sample(one, 0.7f, 3).g, 20, 1e-4);
  EXPECT_EQ(sample(Picture{}, 0, 0).a, 0);
}

}  // namespace
}  // namespace tor::formats
