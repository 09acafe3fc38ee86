// PNG decoder: any input gives a picture of a valid size or an error text.
#include <cstdlib>

#include "formats/png.hpp"

using namespace tor::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto pic = decode_png(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!pic) {
    if (pic.error().empty()) std::abort();
    return 0;
  }
  if (pic->width < 1 || pic->width > kMaxPictureSide || pic->height < 1 ||
      pic->height > kMaxPictureSide ||
      pic->rgba.size() != size_t{pic->width} * pic->height * 4)
    std::abort();
  (void)sample(*pic, pic->width / 2.0f - 0.3f, pic->height / 3.0f);
  return 0;
}
