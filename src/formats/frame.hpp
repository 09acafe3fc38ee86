#pragma once
// Frame captures: binary PPM (P6) and PGM (P5) pictures turned into PNG for report archives.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tor::formats {

inline constexpr uint32_t kMaxFrameSide = 16384;

struct Pnm {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;    // 3 for P6, 1 for P5
  std::string_view pixels;  // exactly width * height * channels bytes
};

// The header of a P6/P5 picture with maximum value 255 and sides in 1..16384 whose pixels are all
// present (extra bytes after them are ignored); nothing otherwise.
std::optional<Pnm> read_pnm(std::string_view bytes);

// The PNG of a picture read_pnm accepts (8-bit RGB or grey, every row with the Sub filter, one
// zlib level-6 IDAT); nothing when read_pnm refuses it, so the caller keeps the original file.
std::optional<std::string> ppm_to_png(std::string_view bytes);

}  // namespace tor::formats
