/*
 * Draws an application icon around the disc's picture, stores it as a PNG and passes its bytes to
 * a callback that shows it. A sync loads the settings, has refresh bring the stored picture up to
 * date, and calls the callback only if the picture's key differs from the one in IconState.
 * Whether to draw again is decided by comparing the source's path, size, time and drawing version
 * with a small text file kept beside the PNG. One process-wide lock covers that comparison and the
 * drawing, and the lock on IconState's key covers the showing.
 */
#include "desktop/app_icon.hpp"

#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__) || defined(TOR_APPLE_CHECK)
#include <mach-o/dyld.h>

#include <cstdlib>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "common/text.hpp"
#include "disc/images.hpp"
#include "platform/file_icon.hpp"
#include "platform/files.hpp"
#include "platform/posix.hpp"
#include "settings/locations.hpp"

namespace tor::desktop {

namespace {

// Held across both the check and the drawing, because the temporary files have fixed names that
// two drawings at once would share.
std::mutex g_icon_lock;

// Signed distance of a rounded rectangle from the distances to its straight edges (q = |p - c| -
// (half size - radius) on each axis).
inline float rounded(float qx, float qy, float r) {
  if (qx <= 0 && qy <= 0) return std::max(qx, qy) - r;  // inside the straight part: no root
  const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
  // Negative inside, zero on the edge, positive outside. With r = 10, the corner point q = (3, 4)
  // gives a root of 5 and a result of -5, so it lies 5 pixels inside.
  return std::min(std::max(qx, qy), 0.0f) + std::sqrt(ox * ox + oy * oy) - r;
}

inline float clamp01(float v) {
  return v < 0 ? 0 : (v > 1 ? 1 : v);
}

// Rounds halves away from zero, then clamps to a byte.
inline uint8_t to_byte(float v) {
  const float r = std::round(v);
  return static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

// Replaces the extension instead of appending to it: app-icon.png with ".png.src" becomes
// app-icon.png.src.
std::string with_extension(const fs::path& target, const char* ext) {
  fs::path p = target;
  p.replace_extension(ext);
  return p.string();
}

struct SourceKey {
  std::string text;
};

// Gives nothing when the file cannot be examined or its time is negative; refresh then leaves the
// stored picture alone.
std::optional<SourceKey> source_key(const fs::path& icon0) {
  struct stat st;
  if (::stat(icon0.c_str(), &st) != 0 || st.st_mtime < 0) return std::nullopt;
  return SourceKey{path_text(icon0) + "\n" + std::to_string(st.st_size) + "\n" +
                   std::to_string(st.st_mtime) + "\n" + std::to_string(kComposeVersion) + "\n"};
}

// The error without a path: the drawing's failure line names the ICON0 file itself.
std::string bare(const std::string& path_form, const fs::path& p) {
  std::string prefix = path_text(p) + ": ";
  return path_form.starts_with(prefix) ? path_form.substr(prefix.size()) : path_form;
}

// The key was taken before the picture is read here. If the file's size or modification second
// changes in between, the stored key no longer matches and the next refresh draws again.
Result<void> draw(const fs::path& target, const fs::path& icon0, const SourceKey& key) {
  // The disc's icon: a few hundred KiB at most; the bound keeps a huge file from being read.
  auto bytes = platform::read_regular_file(icon0, 32u << 20);
  if (!bytes) {
    Error e = bytes.failure();
    e.text = bare(e.text, icon0);
    return e;
  }
  auto art = formats::decode_png(*bytes);
  if (!art) return art.failure();
  auto png = formats::encode_png(compose(*art, 1024));
  if (!png) return png.failure();
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return file_error_bare(target.parent_path(), ec);
  }
  fs::path tmp = with_extension(target, ".png.tmp");
  if (auto s = platform::replace_file(target, *png, tmp); !s) {
    // Clears away a partial temporary file. The outcome in ec is ignored so that the caller gets
    // the write error itself.
    fs::remove(tmp, ec);
    return s;
  }
  // Written last: a picture without its key is simply drawn again next time.
  if (auto s = platform::replace_file(with_extension(target, ".png.src"), key.text,
                                      with_extension(target, ".png.src.tmp"));
      !s)
    return s;
  return {};
}

}  // namespace

std::optional<fs::path> app_bundle_of(const fs::path& executable) {
  // Starts at the executable and climbs: for /A/T.app/Contents/MacOS/t it passes t, MacOS and
  // Contents before it finds T.app.
  for (fs::path p = executable; !p.empty(); p = p.parent_path()) {
    if (p.extension() == ".app" && p.filename() != ".app" && platform::is_dir(p / "Contents"))
      return p;
    // The root is its own parent, so without this check the walk would never end.
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

std::optional<fs::path> app_bundle() {
  fs::path exe;
#if defined(__APPLE__) || defined(TOR_APPLE_CHECK)
  // No /proc on macOS: the loader knows the path it started, which may go through links.
  uint32_t size = 0;
  (void)_NSGetExecutablePath(nullptr, &size);  // only asks for the size
  std::string started(size + 1, '\0');
  size = static_cast<uint32_t>(started.size());
  if (_NSGetExecutablePath(started.data(), &size) != 0) return std::nullopt;
  // With a null buffer realpath allocates the result, which is why it is freed once copied.
  // Passing c_str() stops at the first null, so the spare bytes at the end of the string do no
  // harm.
  char* real = ::realpath(started.c_str(), nullptr);
  if (!real) return std::nullopt;
  exe = real;
  std::free(real);
#else
  std::error_code ec;
  exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
#endif
  if (exe.empty()) return std::nullopt;
  return app_bundle_of(exe);
}

formats::Picture compose(const formats::Picture& art, uint32_t size) {
  formats::Picture out;
  out.width = out.height = size;
  // Starts as transparent black. Pixels that show only shadow rely on this, as they write nothing
  // but alpha.
  out.rgba.assign(size_t{size} * size * 4, 0);
  if (size == 0) return out;
  const float n = static_cast<float>(size);
  // The factor is 1/1024, so the lengths below are given for a 1024-pixel icon: u is 1 at that
  // size and 0.5 at 512.
  const float u = n * 0.0009765625f;
  const float c = n / 2;
  // At 1024 the tile runs from 100 to 924 on both axes, and the straight part reaches 226.6 from
  // the centre.
  const float half = 412 * u, radius = 185.4f * u, straight = half - radius;
  const float shadow_dy = 10 * u, shadow_fade = 28 * u, rim_width = 3 * u;
  const float top = c - half, height = 824 * u;

  // A picture with no area, or with fewer than four bytes per pixel, is left out and the plain
  // tile is drawn.
  const bool has_art =
      art.width > 0 && art.height > 0 && art.rgba.size() >= size_t{art.width} * art.height * 4;
  const float w = static_cast<float>(art.width), h = static_cast<float>(art.height);
  // Scales the longer side to 720 units and keeps the proportions. At 1024 a 320 x 176 picture
  // gets f = 2.25 and becomes 720 x 396, placed at (152, 314).
  const float f = has_art ? 720 * u / std::max(w, h) : 0;
  const float aw = w * f, ah = h * f;
  const float ox = (n - aw) / 2, oy = (n - ah) / 2;
  const float art_r = 26 * u;
  const float acx = ox + aw / 2, acy = oy + ah / 2;

  // Everything that depends on the column alone.
  std::vector<float> body_qx(size), art_qx(size);
  std::vector<formats::SampleTap> art_sx(size);
  for (uint32_t col = 0; col < size; ++col) {
    const float px = col + 0.5f;
    body_qx[col] = std::fabs(px - c) - straight;
    art_qx[col] = std::fabs(px - acx) - (aw / 2 - art_r);
    // Maps the centre of an output pixel into the source, where the centre of the first pixel is
    // coordinate 0. Columns beside the picture get a tap too, but it is used only where the
    // picture's mask is above 0.
    if (has_art) art_sx[col] = formats::sample_tap((px - ox) / aw * w - 0.5f, art.width);
  }

  for (uint32_t row = 0; row < size; ++row) {
    const float py = row + 0.5f;
    const float body_qy = std::fabs(py - c) - straight;
    const float shadow_qy = std::fabs(py - (c + shadow_dy)) - straight;
    const float t = clamp01((py - top) / height);
    // Blends from (26, 29, 34) at the tile's top edge to (10, 11, 13) at its bottom edge.
    const float base_r = 26 - 16 * t, base_g = 29 - 18 * t, base_b = 34 - 21 * t;
    const float art_qy = std::fabs(py - acy) - (ah / 2 - art_r);
    const formats::SampleTap art_sy =
        has_art ? formats::sample_tap((py - oy) / ah * h - 0.5f, art.height) : formats::SampleTap{};
    uint8_t* o = out.rgba.data() + size_t{row} * size * 4;
    for (uint32_t col = 0; col < size; ++col, o += 4) {
      const float d = rounded(body_qx[col], body_qy, radius);
      // Smooths the edge over one pixel: d = -0.5 is fully covered, 0 is half covered, and 0.5 or
      // more is outside.
      const float cover = clamp01(0.5f - d);
      // The shadow shows only where the body does not cover fully.
      float shade = 0;
      if (cover < 1) {
        const float s = rounded(body_qx[col], shadow_qy, radius);
        shade = 0.38f;
        if (s > 0) {
          // Fades with the square of the remaining distance: halfway through the fade k is 0.5 and
          // the shade is 0.38 * 0.25 = 0.095.
          const float k = 1 - std::min(s / shadow_fade, 1.0f);
          shade = 0.38f * k * k;
        }
      }
      if (cover <= 0) {
        o[3] = static_cast<uint8_t>(std::min(std::round(shade * 255), 255.0f));
        continue;
      }
      float r = base_r, g = base_g, b = base_b;
      const float inner = clamp01(0.5f - (d + rim_width));
      // The rim's share of the covered part. At 1024, d = -1 gives cover 1 and inner 0, all rim; d
      // = -3 gives inner 0.5, half rim; from d = -3.5 inward there is none.
      const float rim = clamp01(cover - inner) / std::max(cover, 0.000001f);
      if (rim > 0) {
        r += (52 - r) * rim;
        g += (58 - g) * rim;
        b += (67 - b) * rim;
      }
      if (has_art) {
        const float x = clamp01(0.5f - rounded(art_qx[col], art_qy, art_r));
        if (x > 0) {
          const formats::Rgbaf p = formats::sample_at(art, art_sx[col], art_sy);
          // The blend below adds p.r, p.g and p.b without multiplying by p.a, so it needs them
          // premultiplied and on the 0 to 255 scale, with alpha from 0 to 1.
          const float keep = 1 - x * p.a;
          r = x * p.r + r * keep;
          g = x * p.g + g * keep;
          b = x * p.b + b * keep;
        }
      }
      // Lays the tile over the shadow. The shadow is black and adds no colour, so the colour is
      // only scaled by cover / alpha, as PNG stores it unmultiplied. With cover 0.5 and shade
      // 0.38, alpha is 0.69 and k about 0.72. Cover is above 0 here, so the division is defined.
      const float alpha = cover + (1 - cover) * shade;
      const float k = cover / alpha;
      o[0] = to_byte(r * k);
      o[1] = to_byte(g * k);
      o[2] = to_byte(b * k);
      o[3] = static_cast<uint8_t>(std::min(std::round(alpha * 255), 255.0f));
    }
  }
  return out;
}

fs::path app_icon_path(const platform::Host& host) {
  return settings::data_root(host) / "app-icon.png";
}

std::optional<fs::path> refresh(const fs::path& target, const std::optional<fs::path>& icon0) {
  std::lock_guard<std::mutex> lock(g_icon_lock);
  if (icon0) {
    if (auto k = source_key(*icon0)) {
      // The key file counts only while the picture exists, so a deleted picture is drawn again
      // even if its key still matches. The "no picture" error is never shown.
      auto current = platform::is_file(target)
                         ? platform::read_file(with_extension(target, ".png.src"))
                         : Result<std::string>(err("no picture"));
      if (!current || *current != k->text) {
        // A failed drawing leaves no matching key behind, so the next refresh tries again.
        if (auto s = draw(target, *icon0, *k); !s) {
          std::string line =
              "[launcher] app icon from " + path_text(*icon0) + ": " + s.error() + "\n";
          std::fputs(line.c_str(), stderr);
        }
      }
    }
  }
  if (platform::is_file(target)) return target;
  return std::nullopt;
}

std::optional<fs::path> composed_icon(const platform::Host& host, const settings::Settings& s) {
  // Switching the setting off leaves the stored file in place, ready for when it is switched on
  // again.
  if (!s.gameIcon) return std::nullopt;
  return refresh(app_icon_path(host), disc::disc_art(host, s).icon);
}

// The time is 0 when it cannot be read. A picture's key contains "@", so it never equals the empty
// key for no picture.
std::string key(const std::optional<fs::path>& icon) {
  if (!icon) return "";
  struct stat st;
  uint64_t ns = 0;
  if (::stat(icon->c_str(), &st) == 0 && platform::mtime_ns(st) >= 0)
    ns = static_cast<uint64_t>(platform::mtime_ns(st));
  return path_text(*icon) + "@" + std::to_string(ns);
}

void apply_dock_icon(const ShowIcon& show, const std::optional<fs::path>& png) {
  // Calling an empty std::function would throw.
  if (!show) return;
  std::optional<std::string> bytes;
  if (png)
    if (auto r = platform::read_file(*png)) bytes = std::move(*r);
  show(std::move(bytes));
}

void sync_app_icon_now(const platform::Host& host, IconState& state, const ShowIcon& show) {
  // Done before the key is locked, so a slow drawing does not hold that lock.
  auto icon = composed_icon(host, settings::load_settings_file(host));
  std::string k = key(icon);
  auto current = state.key.lock();
  // The lock lasts until the function returns, so show runs under it and the recorded key and the
  // shown picture change together. The key is recorded even if show is empty or the file turns out
  // unreadable.
  if (*current == k) return;
  *current = k;
  apply_dock_icon(show, icon);
}

// The state is captured by reference and must outlive the thread. The stop token is ignored, so
// work that has begun runs to its end and joining waits for it.
void sync_app_icon(const platform::Host& host, IconState& state, ShowIcon show) {
  // The Host is copied: the thread may outlive the caller's.
  state.threads.start([host, &state, show = std::move(show)](StopToken) {
    sync_app_icon_now(host, state, show);
  });
}

bool has_finder_icon(const fs::path& bundle) {
  return platform::present(bundle / "Icon\r");
}

Result<void> set_finder_icon(const fs::path& path, const std::optional<fs::path>& png) {
  std::optional<std::string> bytes;
  if (png) {
    auto r = platform::read_file(*png);
    // Returns before the bundle is touched. Passing on without bytes would remove the icon, so an
    // unreadable picture must not look like a request for removal.
    if (!r) return r.failure();
    bytes = std::move(*r);
  }
  if (!platform::set_file_icon(path.string(), bytes))
    return err(path_text(path) +
               ": macOS did not change the icon (is the app in a folder you can write to?)");
  return {};
}

}  // namespace tor::desktop
