#pragma once
// Deterministic inputs shared by the codec benchmarks and tests: a mixed 64 MiB file set, a
// 1280x720 frame and a 1024x1024 picture. Header-only so the benchmark binary can use it too.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/png.hpp"
#include "formats/zipfile.hpp"

namespace tor::test {

class FormatsRng {
 public:
  explicit FormatsRng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }

 private:
  uint64_t s_;
};

// Game-log-like text of about `size` bytes: time-stamped lines from a few dozen message templates
// with varying numbers, names and paths, as the game and the launcher write them.
inline std::string formats_log_text(size_t size, uint64_t seed) {
  static const char* const templates[] = {
      "[render] frame # took #.# ms (gpu #.# ms, # draws)",
      "[render] pipeline cache hit for shader 0x#",
      "[render] compiling shader 0x# (vertex, # instructions)",
      "[audio] stream # underrun, refilled # frames",
      "[audio] voice # started: bank sfx_#, cue #",
      "[io] read /dev_hdd0/game/BTUS40417/USRDIR/data/level_#.pak offset # size #",
      "[io] open /dev_bdvd/PS3_GAME/USRDIR/stream/track_#.at3",
      "[save] slot # written: # bytes, checksum 0x#",
      "[input] pad # button # pressed at # us",
      "[net] heartbeat # rtt # ms",
      "[thread] worker # idle # us, # jobs done",
      "[mem] heap # used # KiB of # KiB",
      "W [render] texture # missing mip #, using #",
      "W [io] slow read: # ms for # bytes",
      "E [audio] decoder error # in stream #",
      "[game] entered area #, actors #, triggers #",
      "[game] checkpoint # reached after # s",
      "[physics] step # substeps # contacts #",
  };
  FormatsRng rng(seed);
  std::string out;
  out.reserve(size + 256);
  uint64_t t = 1000;
  while (out.size() < size) {
    t += rng.below(40);
    out += '[';
    out += std::to_string(t / 1000);
    out += '.';
    out += std::to_string(t % 1000 + 1000).substr(1);
    out += "] ";
    // A few templates dominate, as in real logs.
    const unsigned n = sizeof templates / sizeof *templates;
    const unsigned pick = rng.below(3) == 0 ? rng.below(n) : rng.below(4);
    for (const char* c = templates[pick]; *c; ++c) {
      if (*c == '#') out += std::to_string(rng.below(rng.below(2) ? 100 : 100000));
      else out += *c;
    }
    out += '\n';
  }
  out.resize(size);
  return out;
}

inline std::string formats_random_bytes(size_t size, uint64_t seed) {
  FormatsRng rng(seed);
  std::string out(size, '\0');
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t v = rng.next();
    for (int k = 0; k < 8; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

// Smooth colour with mild noise, like a rendered game frame (w x h x channels bytes).
inline std::string formats_frame_pixels(uint32_t w, uint32_t h, uint32_t channels, uint64_t seed) {
  FormatsRng rng(seed);
  std::string out(size_t{w} * h * channels, '\0');
  size_t i = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < channels; ++c) {
        unsigned v = (x * (c + 1) / 5 + y * (3 - c) / 4 + ((x / 64 + y / 64) % 2) * 40) & 255;
        if (rng.below(4) == 0) v = (v + rng.below(5)) & 255;
        out[i++] = static_cast<char>(v);
      }
  return out;
}

inline std::string formats_ppm(uint32_t w, uint32_t h, uint64_t seed) {
  return "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" +
         formats_frame_pixels(w, h, 3, seed);
}

inline formats::Picture formats_picture(uint32_t w, uint32_t h, uint64_t seed) {
  std::string px = formats_frame_pixels(w, h, 4, seed);
  formats::Picture p;
  p.width = w;
  p.height = h;
  p.rgba.assign(px.begin(), px.end());
  for (size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = static_cast<uint8_t>(255 - p.rgba[i] / 4);
  return p;
}

// 64 MiB in 300 files: logs and small text (36 MiB), incompressible data (16 MiB), pictures
// (8 MiB), zeros (4 MiB), and a few empty files.
inline std::vector<formats::zipfile::Entry> formats_mixed_entries() {
  std::vector<formats::zipfile::Entry> out;
  const uint64_t mtime = 1700000000;
  const size_t MiB = 1u << 20;
  for (int i = 0; i < 8; ++i)
    out.push_back({"logs/session-" + std::to_string(i) + ".log", formats_log_text(4 * MiB, i), mtime});
  for (int i = 0; i < 256; ++i)
    out.push_back({"notes/n" + std::to_string(i) + ".txt", formats_log_text(16384, 100 + i), mtime});
  for (int i = 0; i < 4; ++i)
    out.push_back({"blobs/r" + std::to_string(i) + ".bin", formats_random_bytes(4 * MiB, 200 + i), mtime});
  for (int i = 0; i < 3; ++i)
    out.push_back({"frames/f" + std::to_string(i) + ".rgb",
                   formats_frame_pixels(1024, 910, 3, 300 + i), mtime});
  out.push_back({"zeros.bin", std::string(4 * MiB, '\0'), mtime});
  for (int i = 0; i < 4; ++i) out.push_back({"empty/e" + std::to_string(i), "", mtime});
  return out;
}

}  // namespace tor::test
