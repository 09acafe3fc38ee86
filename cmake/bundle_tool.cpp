// Build tool: writes the application bundle's Info.plist and its icon file.
//   tor_bundle_tool CONTENTS_DIR MIN_MACOS [ICON.png]
// MIN_MACOS is the build's deployment target (CMAKE_OSX_DEPLOYMENT_TARGET): the bundle claims
// exactly the macOS the executable was compiled for.
// The icon is the launcher's own mark, drawn at every size, or a square PNG scaled to each size.
// The version, identifier and names come from the launcher's build values, so the bundle and the
// executable inside it never disagree.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "common/text.hpp"
#include "config/build.hpp"
#include "desktop/mark.hpp"
#include "formats/icns.hpp"
#include "formats/png.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tor;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "bundle_tool: %s\n", message.c_str());
  std::exit(1);
}

std::string read(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) fail("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!(f << bytes) || !f.flush()) fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, path, ec);
  if (ec) fail("cannot write " + path.string() + ": " + ec.message());
}

std::string entry(std::string_view key, std::string_view value) {
  return "  <key>" + xml_escape(key) + "</key>\n  <string>" + xml_escape(value) + "</string>\n";
}

std::string info_plist(const std::string& min_macos) {
  const std::string version(config::version);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n"
         "<dict>\n" +
         entry("CFBundleExecutable", "torvane2-launcher") +
         entry("CFBundleIdentifier", config::app_identifier) +
         entry("CFBundleName", config::product_name) +
         entry("CFBundleDisplayName", config::product_name) + entry("CFBundlePackageType", "APPL") +
         entry("CFBundleInfoDictionaryVersion", "6.0") +
         entry("CFBundleShortVersionString", version) + entry("CFBundleVersion", version) +
         entry("CFBundleIconFile", "icon") + entry("LSMinimumSystemVersion", min_macos) +
         entry("NSPrincipalClass", "NSApplication") +
         // Without it macOS refuses the Apple events the launcher sends (asking Steam to quit).
         entry("NSAppleEventsUsageDescription",
               std::string(config::product_name) +
                   " asks Steam to quit before it changes Steam's shortcuts.") +
         // What macOS shows when the launcher first looks into a protected folder: the folder
         // search for the port and the disc image (only when the player asks for it), a disc
         // image on a USB drive.
         entry("NSDesktopFolderUsageDescription",
               std::string(config::product_name) +
                   " looks on your Desktop for the game's sources and your disc image, when you ask "
                   "it to find them. It changes nothing there.") +
         entry("NSDocumentsFolderUsageDescription",
               std::string(config::product_name) +
                   " looks in Documents for the game's sources and your disc image, when you ask it "
                   "to find them. It changes nothing there.") +
         entry("NSDownloadsFolderUsageDescription",
               std::string(config::product_name) +
                   " looks in Downloads for the game's sources and the disc image you downloaded, "
                   "when you ask it to find them. It changes nothing there.") +
         entry("NSRemovableVolumesUsageDescription",
               std::string(config::product_name) +
                   " reads your disc image from the drive it is on, to install and play the game.") +
         "  <key>NSHighResolutionCapable</key>\n  <true/>\n"
         "</dict>\n"
         "</plist>\n";
}

// The picture at side n: each output pixel averages the source pixels it covers (premultiplied,
// so transparent edges do not darken), or samples bilinearly where the source is smaller.
formats::Picture scaled(const formats::Picture& src, uint32_t n) {
  if (src.width == n) return src;
  formats::Picture out{n, n, std::vector<uint8_t>(size_t{n} * n * 4)};
  const double step = static_cast<double>(src.width) / n;
  for (uint32_t row = 0; row < n; ++row) {
    for (uint32_t col = 0; col < n; ++col) {
      double r = 0, g = 0, b = 0, a = 0, count = 0;
      if (step <= 1) {
        auto s = formats::sample(src, static_cast<float>((col + 0.5) * step - 0.5),
                                 static_cast<float>((row + 0.5) * step - 0.5));
        r = s.r, g = s.g, b = s.b, a = s.a, count = 1;
      } else {
        const auto y0 = static_cast<uint32_t>(row * step),
                   y1 = static_cast<uint32_t>((row + 1) * step);
        const auto x0 = static_cast<uint32_t>(col * step),
                   x1 = static_cast<uint32_t>((col + 1) * step);
        for (uint32_t y = y0; y < std::max(y1, y0 + 1); ++y)
          for (uint32_t x = x0; x < std::max(x1, x0 + 1); ++x) {
            const uint8_t* p = src.rgba.data() + (size_t{y} * src.width + x) * 4;
            const double pa = p[3] / 255.0;
            r += p[0] * pa, g += p[1] * pa, b += p[2] * pa, a += pa, count += 1;
          }
      }
      uint8_t* o = out.rgba.data() + (size_t{row} * n + col) * 4;
      const double alpha = a / count;
      for (int ch = 0; ch < 3; ++ch) {
        const double v = alpha > 0 ? (ch == 0 ? r : ch == 1 ? g : b) / count / alpha : 0;
        o[ch] = static_cast<uint8_t>(std::clamp(std::lround(v), 0l, 255l));
      }
      o[3] = static_cast<uint8_t>(std::clamp(std::lround(alpha * 255), 0l, 255l));
    }
  }
  return out;
}

std::string icon_file(const std::string& source) {
  std::optional<formats::Picture> picture;
  if (!source.empty()) {
    auto decoded = formats::decode_png(read(source));
    if (!decoded) fail(source + ": " + decoded.error());
    if (decoded->width != decoded->height)
      fail(source + ": the icon must be a square PNG (it is " + std::to_string(decoded->width) +
           "x" + std::to_string(decoded->height) + ")");
    picture = std::move(*decoded);
  }
  std::vector<formats::IcnsMember> members;
  for (const auto& slot : formats::kIcnsPngSlots) {
    formats::Picture at =
        picture ? scaled(*picture, slot.pixels) : desktop::launcher_mark(slot.pixels);
    auto png = formats::encode_png(at);
    if (!png) fail("encoding the " + std::string(slot.type) + " picture: " + png.error());
    members.push_back({std::string(slot.type), std::move(*png)});
  }
  auto file = formats::write_icns(members);
  if (!file) fail(file.error());
  return *file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) fail("usage: tor_bundle_tool CONTENTS_DIR MIN_MACOS [ICON.png]");
  const std::string min_macos = argv[2];
  if (!std::regex_match(min_macos, std::regex("[0-9]+\\.[0-9]+(\\.[0-9]+)?")))
    fail("the oldest macOS \"" + min_macos + "\" is not a version such as 11.0");
  if (!std::regex_match(std::string(config::version), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")))
    fail("the version \"" + std::string(config::version) + "\" is not MAJOR.MINOR.PATCH");
  const fs::path contents = argv[1];
  write(contents / "Info.plist", info_plist(min_macos));
  write(contents / "Resources" / "icon.icns", icon_file(argc == 4 ? argv[3] : ""));
  return 0;
}
