#include "desktop/mark.hpp"

#include <algorithm>
#include <cmath>

#include "desktop/app_icon.hpp"

namespace tor::desktop {

formats::Picture launcher_mark(uint32_t size) {
  // The same tile as a composed icon, without any art on it.
  formats::Picture out = compose(formats::Picture{}, size);
  const float u = static_cast<float>(size) / 1024, c = static_cast<float>(size) / 2;
  const float ring_r = 250 * u, ring_half = 26 * u, hub_r = 64 * u;
  for (uint32_t row = 0; row < size; ++row) {
    const float dy = row + 0.5f - c;
    for (uint32_t col = 0; col < size; ++col) {
      const float dx = col + 0.5f - c;
      const float r = std::sqrt(dx * dx + dy * dy);
      // A ring and its hub: a disc seen from above, in the accent colour.
      const float ring = std::clamp(0.5f - (std::fabs(r - ring_r) - ring_half), 0.0f, 1.0f);
      const float hub = std::clamp(0.5f - (r - hub_r), 0.0f, 1.0f);
      const float k = std::max(ring, hub);
      if (k <= 0) continue;
      uint8_t* p = out.rgba.data() + (size_t{row} * size + col) * 4;
      const float accent[3] = {232, 85, 58};
      for (int ch = 0; ch < 3; ++ch)
        p[ch] = static_cast<uint8_t>(std::lround(p[ch] + (accent[ch] - p[ch]) * k));
    }
  }
  return out;
}

}  // namespace tor::desktop
