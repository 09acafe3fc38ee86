// PPM/PGM to PNG: every converted frame must decode to exactly its own pixels.
#include <cstdlib>

#include "formats/frame.hpp"
#include "formats/png.hpp"

using namespace tor::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto pnm = read_pnm(in);
  auto png = ppm_to_png(in);
  // Both functions get the same bytes, so one accepting what the other refuses is a failure. Past
  // this line, a PNG implies that pnm holds a value too.
  if (pnm.has_value() != png.has_value()) std::abort();
  if (!png || pnm->width > kMaxPictureSide || pnm->height > kMaxPictureSide) return 0;
  auto pic = decode_png(*png);
  if (!pic || pic->width != pnm->width || pic->height != pnm->height) std::abort();
  const size_t pixels = size_t{pnm->width} * pnm->height;
  for (size_t i = 0; i < pixels; ++i) {
    for (uint32_t c = 0; c < 3; ++c) {
      // A grey frame has one byte per pixel, which must come back in red, green and blue alike.
      // With three channels, green of pixel 2 is byte 7 here and byte 9 in the RGBA picture.
      const char want = pnm->pixels[i * pnm->channels + (pnm->channels == 3 ? c : 0)];
      if (pic->rgba[4 * i + c] != static_cast<uint8_t>(want)) std::abort();
    }
    if (pic->rgba[4 * i + 3] != 255) std::abort();
  }
  return 0;
}
