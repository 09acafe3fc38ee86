#pragma once
// Steam library artwork drawn from the player's disc: the icon (ICON0.PNG) as a card on a blurred,
// darkened background (PIC1.PNG when there is one), in the four shapes Steam shows.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/png.hpp"
#include "platform/host.hpp"
#include "settings/settings.hpp"

namespace tor::steam_art {

// Colour per pixel as three floats on the 0..255 scale, row by row.
struct Canvas {
  uint32_t width = 0, height = 0;
  std::vector<float> rgb;
  // Rounded, clamped, opaque.
  formats::Picture to_rgba() const;
};

// PNG bytes of the four images.
struct Images {
  std::string portrait;  // 600 x 900
  std::string wide;      // 920 x 430
  std::string hero;      // 1920 x 620
  std::string icon;      // 256 x 256
};

// Cover fit of the picture into width x height (supersampled), vertically placed by the anchor
// (0.5 centres), laid over the dark base colour.
Canvas fill(const formats::Picture& picture, uint32_t width, uint32_t height, float anchor);
// One 5-wide box blur along rows (horizontal) or columns, edges clamped.
void box_pass(const Canvas& in, Canvas& out, bool horizontal);
// The icon card centred at (width / 2, card_cy), card_width wide, on the blurred background.
// Returns RGBA pixels.
std::vector<uint8_t> capsule(const formats::Picture& foreground, const formats::Picture& background,
                             uint32_t width, uint32_t height, float card_width, float card_cy);

// The four images from a decoded icon and an optional background; nothing when encoding fails.
std::optional<Images> draw(const formats::Picture& icon,
                           const std::optional<formats::Picture>& pic1);
// The four images from the disc of the settings; nothing without a readable ICON0.PNG.
std::optional<Images> steam_art(const platform::Host& host, const settings::Settings& s);

}  // namespace tor::steam_art
