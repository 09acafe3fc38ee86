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

// One axis of a bilinear sample: the two neighbours and the weight of the second. Painters that
// sample whole rows and columns find these once per column and once per row instead of per pixel.
struct SampleTap {
  uint32_t i0 = 0, i1 = 0;
  float f = 0;
};
// For a position along an axis of `size` pixels (at least 1), clamped as `sample` clamps.
inline SampleTap sample_tap(float pos, uint32_t size) {
  const float max = static_cast<float>(size - 1);
  pos = pos > 0 ? (pos < max ? pos : max) : 0.0f;  // NaN clamps to 0 as well
  const auto i0 = static_cast<uint32_t>(pos);
  return {i0, i0 + 1 < size ? i0 + 1 : size - 1, pos - static_cast<float>(i0)};
}
// The same value as `sample` at the taps' position, for a picture that is not empty.
inline Rgbaf sample_at(const Picture& pic, const SampleTap& x, const SampleTap& y) {
  const size_t stride = size_t{pic.width} * 4;
  const uint8_t* r0 = pic.rgba.data() + y.i0 * stride;
  const uint8_t* r1 = pic.rgba.data() + y.i1 * stride;
  const uint8_t* p[4] = {r0 + x.i0 * 4, r0 + x.i1 * 4, r1 + x.i0 * 4, r1 + x.i1 * 4};
  const float w[4] = {(1 - x.f) * (1 - y.f), x.f * (1 - y.f), (1 - x.f) * y.f, x.f * y.f};
  Rgbaf out;
  for (int k = 0; k < 4; ++k) {
    const float a = p[k][3] / 255.0f;
    const float wa = w[k] * a;
    out.r += wa * p[k][0];
    out.g += wa * p[k][1];
    out.b += wa * p[k][2];
    out.a += wa;
  }
  return out;
}

}  // namespace tor::formats
