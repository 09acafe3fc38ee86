// The four Steam images, PNG-encoded, from a disc-sized ICON0 (320 x 176) and a full-screen
// PIC1 (1920 x 1080), and from the icon alone (the hero is then a card too).
#include <benchmark/benchmark.h>

#include "steam/art.hpp"

namespace {

tor::formats::Picture banner(uint32_t w, uint32_t h) {
  tor::formats::Picture p{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* q = &p.rgba[(size_t{y} * w + x) * 4];
      q[0] = static_cast<uint8_t>(x / 4), q[1] = static_cast<uint8_t>(y / 4),
      q[2] = static_cast<uint8_t>((x + y) / 8), q[3] = 255;
    }
  return p;
}

void BM_SteamArtWithPic1(benchmark::State& state) {
  const auto icon = banner(320, 176);
  const std::optional<tor::formats::Picture> pic1 = banner(1920, 1080);
  for (auto _ : state) benchmark::DoNotOptimize(tor::steam_art::draw(icon, pic1));
}
BENCHMARK(BM_SteamArtWithPic1)->Unit(benchmark::kMillisecond);

void BM_SteamArtIconOnly(benchmark::State& state) {
  const auto icon = banner(320, 176);
  for (auto _ : state) benchmark::DoNotOptimize(tor::steam_art::draw(icon, std::nullopt));
}
BENCHMARK(BM_SteamArtIconOnly)->Unit(benchmark::kMillisecond);

}  // namespace
