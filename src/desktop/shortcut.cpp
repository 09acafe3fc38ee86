/*
 * Builds a small macOS application bundle whose executable is a shell script that opens the
 * launcher by its identifier. write_kind drives the rest: it checks whether the name is free or
 * held by a bundle of the same kind, clears that one, then lays down folders, icon, property list
 * and script. The identifier from bundle_id links writing and recognition, since info_plist stores
 * it and is_ours later searches for it.
 */
#include "desktop/shortcut.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/text.hpp"
#include "platform/files.hpp"

namespace tor::desktop {

// Each kind has its own identifier, so a play bundle is never taken for a steam one when
// write_kind decides what it may replace.
std::string bundle_id(std::string_view app_id, Kind kind) {
  return std::string(app_id) + (kind == Kind::play ? ".play" : ".steam");
}

// The fixed names must match what write_kind puts on disk: "play" is the script in Contents/MacOS,
// and AppIcon stands for Resources/AppIcon.icns. LSUIElement keeps the shortcut itself out of the
// Dock.
std::string info_plist(std::string_view bundle_identifier, bool with_icon) {
  std::string icon = with_icon ? "  <key>CFBundleIconFile</key>\n  <string>AppIcon</string>\n" : "";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n"
         "<dict>\n"
         "  <key>CFBundleExecutable</key>\n"
         "  <string>play</string>\n"
         "  <key>CFBundleIdentifier</key>\n"
         "  <string>" +
         xml_escape(bundle_identifier) +
         "</string>\n"
         "  <key>CFBundleName</key>\n"
         "  <string>Play Torvane 2</string>\n"
         "  <key>CFBundlePackageType</key>\n"
         "  <string>APPL</string>\n"
         "  <key>CFBundleInfoDictionaryVersion</key>\n"
         "  <string>6.0</string>\n"
         "  <key>CFBundleShortVersionString</key>\n"
         "  <string>1.0</string>\n" +
         icon +
         "  <key>LSUIElement</key>\n"
         "  <true/>\n"
         "</dict>\n"
         "</plist>\n";
}

namespace {
// Always single-quoted, unlike shell_quote: the script's text is fixed for every identifier.
std::string single_quoted(std::string_view s) {
  // A quote can't be escaped inside single quotes, so each one closes the string, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
}  // namespace

// app_id is the launcher's own identifier, without the suffix of the shortcut, because open -b
// must find the launcher. exec makes open take over the shell's process, so with -W the process
// that was started lives until the launcher quits.
std::string play_script(std::string_view app_id, Kind kind) {
  const std::string app = single_quoted(app_id);
  if (kind == Kind::play)
    return "#!/bin/sh\n"
           "# Made by the Torvane 2 recomp launcher (Home > Result<void> > Play shortcut).\n"
           "# Opens the launcher, which starts the game with your saved settings.\n"
           "# If the launcher is already open it only comes to the front.\n"
           "exec /usr/bin/open -b " +
           app + " --args --play\n";
  return "#!/bin/sh\n"
         "# Made by the Torvane 2 recomp launcher (Home > Result<void> > Add to Steam).\n"
         "# Steam runs this: it opens the launcher, which starts the game with your\n"
         "# saved settings and closes when the game ends; this waits for that, so\n"
         "# Steam sees the game running as long as it is.\n"
         "exec /usr/bin/open -W -b " +
         app + " --args --play --exit-with-game\n";
}

// Matches the exact text info_plist writes, escaping included, so a change to that form there must
// be made here too. The surrounding tags force a whole match: an identifier ending in ".play2"
// doesn't pass for ".play". A missing or unreadable plist counts as not ours.
bool is_ours(const fs::path& bundle, std::string_view app_id, Kind kind) {
  auto plist = platform::read_file(bundle / "Contents/Info.plist");
  if (!plist) return false;
  return plist->find("<string>" + xml_escape(bundle_id(app_id, kind)) + "</string>") !=
         std::string::npos;
}

std::optional<fs::path> bundle_icns(const fs::path& app_bundle) {
  const fs::path resources = app_bundle / "Contents/Resources";
  if (platform::is_file(resources / "icon.icns")) return resources / "icon.icns";
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(resources, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".icns" && platform::is_file(it->path()))
      found.push_back(it->path());
  if (found.empty()) return std::nullopt;
  // Directory order is unspecified; taking the smallest path gives the same icon on every run.
  return *std::min_element(found.begin(), found.end());
}

Result<fs::path> write_kind(const fs::path& folder, std::string_view app_id,
                            const std::optional<fs::path>& icon, Kind kind) {
  const fs::path b = folder / kShortcutName;
  std::error_code ec;
  struct stat st;
  // lstat doesn't follow links, so even a dangling link counts as holding the name.
  if (::lstat(b.c_str(), &st) == 0) {
    if (!is_ours(b, app_id, kind))
      return file_error_as(path_text(b) + ": something else already has that name", b,
                           errno_text(EEXIST));
    if (auto r = platform::remove_tree(b); !r) return r.failure();
  }
  const fs::path macos = b / "Contents/MacOS";
  fs::create_directories(macos, ec);
  if (ec) return file_error(macos, ec);
  if (icon) {
    const fs::path resources = b / "Contents/Resources";
    fs::create_directories(resources, ec);
    if (ec) return file_error(resources, ec);
    fs::copy_file(*icon, resources / "AppIcon.icns", fs::copy_options::overwrite_existing, ec);
    if (ec) return file_error(*icon, ec);
  }
  if (auto s = platform::write_synced(b / "Contents/Info.plist",
                                      info_plist(bundle_id(app_id, kind), icon.has_value()));
      !s)
    return s.failure();
  // By now the plist is in place, so if the script fails, is_ours still recognises the partial
  // bundle and the next call can replace it.
  const fs::path script = macos / "play";
  if (auto s = platform::write_synced(script, play_script(app_id, kind)); !s)
    return s.failure();
  // The script is the bundle's executable and can't be launched without the execute bits.
  fs::permissions(script, fs::perms(0755), fs::perm_options::replace, ec);
  if (ec) return file_error_bare(script, ec);
  return b;
}

}  // namespace tor::desktop
