// The application icon drawn at the Dock's size from a disc-sized ICON0 (320 x 176).
#include <benchmark/benchmark.h>

#include "desktop/app_icon.hpp"

namespace {

tor::formats::Picture banner(uint32_t w, uint32_t h) {
  // Widening w to size_t before multiplying keeps the byte count out of 32-bit arithmetic.
  tor::formats::Picture p{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* q = &p.rgba[(size_t{y} * w + x) * 4];
      // The casts wrap at 256, so column 300 stores red 44; neighbouring pixels differ, giving
      // compose varied input instead of one flat colour.
      q[0] = static_cast<uint8_t>(x), q[1] = static_cast<uint8_t>(y),
      q[2] = static_cast<uint8_t>(x ^ y);
      q[3] = 255;
    }
  return p;
}

void BM_ComposeIcon1024(benchmark::State& state) {
  const auto art = banner(320, 176);
  for (auto _ : state) benchmark::DoNotOptimize(tor::desktop::compose(art, 1024));
}
BENCHMARK(BM_ComposeIcon1024)->Unit(benchmark::kMillisecond);

}  // namespace
