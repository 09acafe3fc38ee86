#pragma once
// PNG decoding to 8-bit RGBA, 8-bit RGBA encoding, and the bilinear sampler used to scale
// pictures (icons, Steam artwork).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tor::formats {

// 8-bit RGBA rows, top row first, not premultiplied: rgba.size() == width * height * 4.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

inline constexpr uint32_t kMaxPictureSide = 8192;
// Memory the PNG decoder may use for a single chunk (text, profiles, ...).
inline constexpr size_t kPngDecoderLimit = 64u << 20;

// The first image of a PNG: palettes, low bit depths and transparency expanded, 16-bit samples
// reduced to 8. Sides outside 1..8192 give "{width}x{height}: not an icon size" before any pixel
// memory is taken; other failures give the decoder's message.
Result<Picture> decode_png(std::string_view bytes);

// An 8-bit RGBA PNG with the encoder's default compression and filtering.
Result<std::string> encode_png(const Picture& picture);

// Premultiplied colour: r, g, b on the 0..255 scale (already multiplied by alpha), a in 0..1.
struct Rgbaf {
  float r = 0, g = 0, b = 0, a = 0;
};

// Bilinear sample at pixel-centre coordinates (0,0 is the centre of the top-left pixel), clamped
// to the picture. An empty picture samples as transparent black.
Rgbaf sample(const Picture& picture, float x, float y);

}  // namespace tor::formats
