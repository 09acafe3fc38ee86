/*
 * Paints the launcher's Steam pictures from the disc's icon and optional background. steam_art()
 * reads and decodes the files, draw() chooses the sizes and encodes PNGs, and capsule() composes a
 * card over a blurred backdrop. Colour is worked out in floats on a 0 to 255 scale and rounded to
 * bytes by to_byte(), for the small backdrop before it is scaled up and for the rest at the end.
 * Shapes are signed distances in pixels, negative inside, turned into coverage by clamping 0.5
 * minus the distance, which smooths edges over one pixel.
 */
#include "steam/art.hpp"

#include <algorithm>
#include <cmath>

#include "desktop/app_icon.hpp"
#include "disc/images.hpp"
#include "platform/files.hpp"

namespace tor::steam_art {

namespace {

// The base colour fills whatever a picture leaves transparent and is what backdrops are darkened
// toward; the accent colours the bar and the card's rim.
constexpr float kBase[3] = {10, 11, 13};
constexpr float kAccent[3] = {232, 85, 58};

inline float clamp01(float v) {
  return v < 0 ? 0 : (v > 1 ? 1 : v);
}

inline uint8_t to_byte(float v) {
  const float r = std::round(v);
  return static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

// Signed distance of a rounded box from the per-axis distances q = |d| - (half size - radius).
inline float rounded(float qx, float qy, float r) {
  if (qx <= 0 && qy <= 0) return std::max(qx, qy) - r;  // inside the straight part: no root
  // Past a corner both parts count: q = (3, 4) with radius 2 gives 0 + 5 - 2 = 3. Beside a
  // straight edge the negative axis drops out, so q = (-1, 4) gives 4 - 2 = 2.
  const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
  return std::min(std::max(qx, qy), 0.0f) + std::sqrt(ox * ox + oy * oy) - r;
}

// Eases from 0 to 1 with no slope at either end; v must already lie in that range.
inline float smooth(float v) {
  return v * v * (3 - 2 * v);
}

// Bilinear scaling of an opaque picture; the neighbours and weights of each column are found once.
formats::Picture upscale(const formats::Picture& small, uint32_t width, uint32_t height) {
  formats::Picture out;
  out.width = width;
  out.height = height;
  out.rgba.resize(size_t{width} * height * 4);
  struct Tap {
    uint32_t i0, i1;
    float f;
  };
  auto taps = [](uint32_t from, uint32_t to) {
    std::vector<Tap> t(to);
    for (uint32_t k = 0; k < to; ++k) {
      // Maps pixel centre to pixel centre. From 2 to 4 pixels, k = 1 gives 1.5 * 0.5 - 0.5 = 0.25,
      // a quarter of the way from pixel 0 to pixel 1; k = 0 gives -0.25, which the clamp below
      // turns into 0. `from` must be at least 1, or from - 1 wraps round.
      float v = (k + 0.5f) * static_cast<float>(from) / static_cast<float>(to) - 0.5f;
      v = std::clamp(v, 0.0f, static_cast<float>(from - 1));
      const uint32_t i0 = static_cast<uint32_t>(v);
      t[k] = {i0, std::min(i0 + 1, from - 1), v - static_cast<float>(i0)};
    }
    return t;
  };
  const std::vector<Tap> xs = taps(small.width, width), ys = taps(small.height, height);
  const size_t stride = size_t{small.width} * 4;
  uint8_t* o = out.rgba.data();
  for (uint32_t j = 0; j < height; ++j) {
    const uint8_t* r0 = small.rgba.data() + ys[j].i0 * stride;
    const uint8_t* r1 = small.rgba.data() + ys[j].i1 * stride;
    const float fy = ys[j].f;
    for (uint32_t k = 0; k < width; ++k, o += 4) {
      const Tap& t = xs[k];
      for (int ch = 0; ch < 3; ++ch) {
        const float top = r0[t.i0 * 4 + ch] + (r0[t.i1 * 4 + ch] - r0[t.i0 * 4 + ch]) * t.f;
        const float bottom = r1[t.i0 * 4 + ch] + (r1[t.i1 * 4 + ch] - r1[t.i0 * 4 + ch]) * t.f;
        o[ch] = to_byte(top + (bottom - top) * fy);
      }
      o[3] = 255;
    }
  }
  return out;
}

}  // namespace

formats::Picture Canvas::to_rgba() const {
  formats::Picture out;
  out.width = width;
  out.height = height;
  const size_t pixels = size_t{width} * height;
  out.rgba.resize(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    out.rgba[4 * i] = to_byte(rgb[3 * i]);
    out.rgba[4 * i + 1] = to_byte(rgb[3 * i + 1]);
    out.rgba[4 * i + 2] = to_byte(rgb[3 * i + 2]);
    out.rgba[4 * i + 3] = 255;
  }
  return out;
}

// Scales the picture to cover the whole canvas and crops the overflow, centred across; anchor
// places the crop vertically, from 0 for the top to 1 for the bottom.
Canvas fill(const formats::Picture& picture, uint32_t width, uint32_t height, float anchor) {
  Canvas c;
  c.width = width;
  c.height = height;
  c.rgb.assign(size_t{width} * height * 3, 0);
  if (width == 0 || height == 0) return c;
  const float sw = static_cast<float>(std::max<uint32_t>(picture.width, 1));
  const float sh = static_cast<float>(std::max<uint32_t>(picture.height, 1));
  // The larger ratio wins so that no side falls short. A 1920x1080 picture on 1920x620 gets scale
  // 1, and anchor 0.33 starts the crop at row 0.33 * 460 = 151.8.
  const float scale = std::max(width / sw, height / sh);
  const float step = 1 / scale;
  // Samples per axis in each output pixel, about one per source pixel covered. Shrinking 1080 rows
  // to 112 has a step of 9.64 and takes 10 by 10 samples; enlarging takes one, and the cap of 16
  // bounds the cost.
  const uint32_t n = static_cast<uint32_t>(std::clamp(std::ceil(step), 1.0f, 16.0f));
  const float x0 = (sw - width / scale) * 0.5f;
  const float y0 = anchor * (sh - height / scale);
  // A picture with no pixels, or fewer bytes than its size claims, gives a plain base-coloured
  // canvas, so the sampling below never runs on it.
  if (picture.width == 0 || picture.height == 0 ||
      picture.rgba.size() < size_t{picture.width} * picture.height * 4) {
    for (size_t i = 0; i < c.rgb.size(); i += 3)
      c.rgb[i] = kBase[0], c.rgb[i + 1] = kBase[1], c.rgb[i + 2] = kBase[2];
    return c;
  }
  // Source taps of every column's and every row's sub-samples.
  std::vector<formats::SampleTap> xs(size_t{width} * n), ys(size_t{height} * n);
  for (uint32_t k = 0; k < width; ++k)
    for (uint32_t m = 0; m < n; ++m)
      xs[size_t{k} * n + m] =
          formats::sample_tap(x0 + step * ((m + 0.5f) / n + k) - 0.5f, picture.width);
  for (uint32_t j = 0; j < height; ++j)
    for (uint32_t l = 0; l < n; ++l)
      ys[size_t{j} * n + l] =
          formats::sample_tap(y0 + step * ((l + 0.5f) / n + j) - 0.5f, picture.height);
  const float inv = 1.0f / static_cast<float>(n * n);
  float* o = c.rgb.data();
  for (uint32_t j = 0; j < height; ++j) {
    for (uint32_t k = 0; k < width; ++k, o += 3) {
      float r = 0, g = 0, b = 0, a = 0;
      for (uint32_t l = 0; l < n; ++l)
        for (uint32_t m = 0; m < n; ++m) {
          const formats::Rgbaf p =
              formats::sample_at(picture, xs[size_t{k} * n + m], ys[size_t{j} * n + l]);
          r += p.r, g += p.g, b += p.b, a += p.a;
        }
      // The share of the pixel left uncovered: a mean alpha of 0.75 mixes in a quarter of the
      // base. The colour sums are not multiplied by alpha here, so samples must arrive already
      // weighted by it.
      const float rest = 1 - a * inv;
      o[0] = r * inv + kBase[0] * rest;
      o[1] = g * inv + kBase[1] * rest;
      o[2] = b * inv + kBase[2] * rest;
    }
  }
  return c;
}

// Averages five neighbours along rows or columns, repeating the edge pixels. The running sum makes
// the cost independent of the window's width. `in` and `out` must be different canvases, because
// elements behind the current one are read again after their results are written.
void box_pass(const Canvas& in, Canvas& out, bool horizontal) {
  out.width = in.width;
  out.height = in.height;
  out.rgb.resize(in.rgb.size());
  const size_t lines = horizontal ? in.height : in.width;
  const size_t len = horizontal ? in.width : in.height;
  const size_t stride = horizontal ? 3 : size_t{in.width} * 3;     // between elements of a line
  const size_t line_step = horizontal ? size_t{in.width} * 3 : 3;  // between lines
  // With no elements the clamp in at() would have an upper bound below its lower one.
  if (len == 0) return;
  for (size_t line = 0; line < lines; ++line) {
    const float* src = in.rgb.data() + line * line_step;
    float* dst = out.rgb.data() + line * line_step;
    auto at = [&](std::ptrdiff_t i, int ch) {
      const size_t k = static_cast<size_t>(
          std::clamp<std::ptrdiff_t>(i, 0, static_cast<std::ptrdiff_t>(len) - 1));
      return src[k * stride + ch];
    };
    for (int ch = 0; ch < 3; ++ch) {
      float sum = 0;
      for (std::ptrdiff_t i = -2; i <= 2; ++i) sum += at(i, ch);
      for (size_t i = 0; i < len; ++i) {
        dst[i * stride + ch] = sum / 5;
        const auto p = static_cast<std::ptrdiff_t>(i);
        sum += at(p + 3, ch) - at(p - 2, ch);
      }
    }
  }
}

// Returns W by H opaque RGBA pixels: fg as a rounded card CW wide, centred across with its middle
// at row CY, over a blurred bg. The card's height follows from fg's proportions. Layers are
// painted back to front within each pixel, so their order in the loop decides what covers what.
std::vector<uint8_t> capsule(const formats::Picture& fg, const formats::Picture& bg, uint32_t W,
                             uint32_t H, float CW, float CY) {
  // 1. The background: filled and blurred at an eighth of the size, then scaled up.
  Canvas a = fill(bg, std::max<uint32_t>(W / 8, 1), std::max<uint32_t>(H / 8, 1), 0.5f), b;
  // Each round ends with the result back in `a`. Three rounds reach 6 small pixels each way, about
  // 48 at full size.
  for (int round = 0; round < 3; ++round) {
    box_pass(a, b, true);
    box_pass(b, a, false);
  }
  formats::Picture back = upscale(a.to_rgba(), W, H);

  const float fw = static_cast<float>(std::max<uint32_t>(fg.width, 1));
  const float fh = static_cast<float>(std::max<uint32_t>(fg.height, 1));
  const float Wf = static_cast<float>(W), Hf = static_cast<float>(H);
  // Decorations scale with the card: U is 1 for a card 500 wide, so a 552 wide one has U = 1.104
  // and a corner radius of about 13.2.
  const float U = CW / 500, CH = CW * fh / fw, HH = CH / 2, R = 12 * U;
  const float E = std::max(Wf, Hf) * 0.55f;
  const float shadow_fade = 34 * U, bar_fade = 8 * U;
  const float bar_cy = CY + HH + 34 * U, bar_hw = 60 * U, bar_hh = 1.6f * U, bar_r = 1.6f * U;

  // What depends on the column alone.
  const bool has_fg =
      fg.width > 0 && fg.height > 0 && fg.rgba.size() >= size_t{fg.width} * fg.height * 4;
  std::vector<float> card_qx(W), bar_qx(W), glow_x(W);
  std::vector<formats::SampleTap> card_sx(W);
  for (uint32_t x = 0; x < W; ++x) {
    const float dx = x + 0.5f - Wf / 2;
    card_qx[x] = std::fabs(dx) - (CW / 2 - R);
    bar_qx[x] = std::fabs(dx) - (bar_hw - bar_r);
    glow_x[x] = (dx / E) * (dx / E);
    if (has_fg)
      card_sx[x] = formats::sample_tap((x + 0.5f - (Wf / 2 - CW / 2)) / CW * fw - 0.5f, fg.width);
  }

  std::vector<uint8_t> out(size_t{W} * H * 4);
  uint8_t* o = out.data();
  const uint8_t* in = back.rgba.data();
  for (uint32_t y = 0; y < H; ++y) {
    const float py = y + 0.5f;
    const float ra = std::min(4 * py / Hf, 1.0f);
    const float rb = clamp01(2 * (py / Hf - 0.5f));
    // How far the row is pulled to the base colour: about 0.52 at the top edge, 0.42 from a
    // quarter to half of the height, then rising to about 0.80 at the bottom.
    const float t = std::min((1 - smooth(ra)) * 0.1f + smooth(rb) * 0.38f + 0.42f, 0.94f);
    const float gy = ((py - CY) / E) * ((py - CY) / E);
    // The shadow has the card's shape moved down by R, so it shows mostly below the card.
    const float shadow_qy = std::fabs(py - (CY + R)) - (HH - R);
    const float card_qy = std::fabs(py - CY) - (HH - R);
    const float bar_qy = std::fabs(py - bar_cy) - (bar_hh - bar_r);
    const formats::SampleTap card_sy =
        has_fg ? formats::sample_tap((py - (CY - HH)) / CH * fh - 0.5f, fg.height)
               : formats::SampleTap{};
    // Rows the shadow, the bar's glow or the card cannot reach (a rounded box's distance is at
    // least its q on either axis minus its radius).
    const bool shadow_row = shadow_qy - R < shadow_fade;
    const bool bar_row = bar_qy - bar_r < std::max(bar_fade, 0.5f);
    // Coverage reaches zero at a distance of 0.5, so rows beyond that can skip the card.
    const bool card_row = card_qy - R < 0.5f;
    for (uint32_t x = 0; x < W; ++x, o += 4, in += 4) {
      // 2. Darkened toward the base by row, then a warm glow around the card (screen blend).
      const float d2 = glow_x[x] + gy;
      // Falls from 1 at the card's centre to 0 at distance E; testing d2 first spares the root
      // outside the glow.
      const float g = d2 < 1 ? 1 - std::sqrt(d2) : 0;
      const float u = g * g * 0.36f;
      // At the centre u is 0.36, so red is 0.36 * (82 + 150) = 83.5, green 30.6 and blue 20.9;
      // toward the edge all three fade to 0.
      const float glow[3] = {u * (u * 82 / 0.36f + 150), u * (u * 41 / 0.36f + 44),
                             u * (u * 32 / 0.36f + 26)};
      float col[3];
      for (int ch = 0; ch < 3; ++ch) {
        const float c = in[ch] + (kBase[ch] - in[ch]) * t;
        col[ch] = 255 - (1 - glow[ch] / 255) * (255 - c);
      }
      // 3. The card's shadow, the accent bar below it, the card with its rim.
      if (shadow_row) {
        const float s1 = rounded(card_qx[x], shadow_qy, R);
        float shade = 0.6f;
        if (s1 > 0) {
          // Fades with the square of the remaining distance: halfway through the fade k is 0.5 and
          // the shade 0.15, against 0.6 under the shadow itself.
          const float k = 1 - std::min(s1 / shadow_fade, 1.0f);
          shade = 0.6f * k * k;
        }
        for (float& c : col) c *= 1 - shade;
      }
      if (bar_row) {
        const float s2 = rounded(bar_qx[x], bar_qy, bar_r);
        const float halo = 1 - std::min(std::max(s2, 0.0f) / bar_fade, 1.0f);
        // The solid bar plus a faint halo, capped at full accent. At 4 * U from the bar the halo
        // is 0.5, adding 0.25 * 0.35, or about 0.09.
        const float bar = std::min(clamp01(0.5f - s2) + halo * halo * 0.35f, 1.0f);
        if (bar > 0)
          for (int ch = 0; ch < 3; ++ch) col[ch] += (kAccent[ch] - col[ch]) * bar;
      }
      // The 1.0 stands for outside: it makes P zero, and the card is skipped.
      const float s3 = card_row ? rounded(card_qx[x], card_qy, R) : 1.0f;
      const float P = clamp01(0.5f - s3);
      if (P > 0) {
        const formats::Rgbaf p =
            has_fg ? formats::sample_at(fg, card_sx[x], card_sy) : formats::Rgbaf{};
        float c[3] = {p.r + kBase[0] * (1 - p.a), p.g + kBase[1] * (1 - p.a),
                      p.b + kBase[2] * (1 - p.a)};
        // Coverage of the same card shrunk by 2 * U on every side; what P has beyond it is the
        // rim. Deep inside both are 1 and no accent is added, while in the outer band inner is 0
        // and the accent gets its full 0.7.
        const float inner = clamp01(0.5f - (2 * U + s3));
        const float rim = clamp01((P - inner) / std::max(P, 0.000001f)) * 0.7f;
        for (int ch = 0; ch < 3; ++ch) {
          c[ch] += (kAccent[ch] - c[ch]) * rim;
          col[ch] += (c[ch] - col[ch]) * P;
        }
      }
      o[0] = to_byte(col[0]), o[1] = to_byte(col[1]), o[2] = to_byte(col[2]), o[3] = 255;
    }
  }
  return out;
}

// Draws all four pictures or returns nothing, even when a single one fails to encode. Without pic1
// the icon also serves as the backdrop.
std::optional<Images> draw(const formats::Picture& icon,
                           const std::optional<formats::Picture>& pic1) {
  const formats::Picture& background = pic1 ? *pic1 : icon;
  const float iw = static_cast<float>(icon.width), ih = static_cast<float>(icon.height);
  auto encode = [](uint32_t w, uint32_t h,
                   std::vector<uint8_t> rgba) -> std::optional<std::string> {
    auto png = formats::encode_png(formats::Picture{w, h, std::move(rgba)});
    if (!png) return std::nullopt;
    return std::move(*png);
  };
  Images out;
  // The card is 0.84 of the width in single precision: the float just below 504.
  auto portrait =
      encode(600, 900, capsule(icon, background, 600, 900, std::nextafter(504.0f, 0.0f), 414));
  // The card is 266.6 high with its width following the icon's proportions, until the 552 limit: a
  // 320x176 icon gives 484.7, and icons wider than about 2.07 to 1 get a lower card.
  auto wide = encode(
      920, 430, capsule(icon, background, 920, 430, std::min(iw * 266.6f / ih, 552.0f), 202.1f));
  std::optional<std::string> hero;
  if (pic1) {
    Canvas c = fill(*pic1, 1920, 620, 0.33f);
    for (uint32_t j = 0; j < 620; ++j) {
      // Stays 0 for the upper 45 percent and reaches 1 at the bottom, so the mix with the base
      // colour below grows from 0.08 to about 0.40.
      const float s = clamp01(((j + 0.5f) / 620 - 0.45f) / 0.55f);
      const float f = smooth(s) * 0.32f + 0.08f;
      float* row = c.rgb.data() + size_t{j} * 1920 * 3;
      for (uint32_t k = 0; k < 1920; ++k)
        for (int ch = 0; ch < 3; ++ch) row[3 * k + ch] += (kBase[ch] - row[3 * k + ch]) * f;
    }
    formats::Picture p = c.to_rgba();
    hero = encode(p.width, p.height, std::move(p.rgba));
  } else {
    // With only an icon, the hero is a capsule too, its card 372 high.
    hero = encode(1920, 620, capsule(icon, icon, 1920, 620, iw * 372 / ih, 291.4f));
  }
  formats::Picture small = desktop::compose(icon, 256);
  auto icon_png = encode(small.width, small.height, std::move(small.rgba));
  if (!portrait || !wide || !hero || !icon_png) return std::nullopt;
  out.portrait = std::move(*portrait);
  out.wide = std::move(*wide);
  out.hero = std::move(*hero);
  out.icon = std::move(*icon_png);
  return out;
}

std::optional<Images> steam_art(const platform::Host& host, const settings::Settings& s) {
  auto art = disc::disc_art(host, s);
  if (!art.icon) return std::nullopt;
  // The disc's pictures are a few MiB at most; the bound keeps a huge file from being read.
  constexpr uint64_t kPictureLimit = 32u << 20;
  auto bytes = platform::read_regular_file(*art.icon, kPictureLimit);
  if (!bytes) return std::nullopt;
  auto icon = formats::decode_png(*bytes);
  if (!icon) return std::nullopt;
  // Unlike the icon, the background is optional: if it is absent, cannot be read or does not
  // decode, pic1 stays empty and draw() works from the icon alone.
  std::optional<formats::Picture> pic1;
  if (art.background)
    if (auto b = platform::read_regular_file(*art.background, kPictureLimit))
      if (auto p = formats::decode_png(*b)) pic1 = std::move(*p);
  return draw(*icon, pic1);
}

}  // namespace tor::steam_art
