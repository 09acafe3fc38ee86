#pragma once
// The application icon: the player's disc icon laid on a dark rounded tile (`compose`), kept as
// app-icon.png in the data folder and redrawn only when the disc's ICON0.PNG changes (`refresh`);
// the Dock picture (the window's icon on Linux) kept in step with it (`sync_app_icon`); the
// Finder icon of a bundle; and the launcher's own bundle, which tells a packaged launcher from a
// development build.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <functional>
#include <string>

#include "common/result.hpp"
#include "common/guarded.hpp"
#include "common/workers.hpp"
#include "formats/png.hpp"
#include "platform/host.hpp"
#include "settings/settings.hpp"


namespace tor::desktop {

namespace fs = std::filesystem;

// The launcher's application bundle (the nearest ancestor of the running executable named
// *.app that holds a Contents folder), or nothing in a development build.
std::optional<fs::path> app_bundle();
// The same walk from a given executable path.
std::optional<fs::path> app_bundle_of(const fs::path& executable);

// The N x N icon: the picture scaled to 720/1024 of the side, with rounded corners, on the
// dark tile with its rim and its shadow.
formats::Picture compose(const formats::Picture& art, uint32_t size);

// The composition drawn from ICON0 files; bump it when compose draws differently, so that
// pictures drawn by an earlier version are redrawn.
inline constexpr int kComposeVersion = 1;

// data_root/app-icon.png
fs::path app_icon_path(const platform::Host& host);

// Brings `target` up to date with the ICON0 file (drawing only when its path, size or modification
// second changed) and returns it when a picture is there afterwards. Failures go to standard error
// and leave the last good picture. Serialised by one process-wide lock.
std::optional<fs::path> refresh(const fs::path& target, const std::optional<fs::path>& icon0);

// The composed icon while the setting gameIcon is on, else nothing.
std::optional<fs::path> composed_icon(const platform::Host& host, const settings::Settings& s);

// "{path}@{modification time in ns}", or "" without a picture: changes exactly when the Dock
// needs a new picture.
std::string key(const std::optional<fs::path>& icon);

// Shows the application's own picture (the Dock; the window's icon on Linux): PNG bytes, or
// nothing for the launcher's own icon again. Called from any thread.
using ShowIcon = std::function<void(std::optional<std::string> png)>;

// The picture last shown, and the threads that compose and show it.
struct IconState {
  Guarded<std::string> key;
  Workers threads;  // last: joined before the key goes away
};

// Applies the composed icon (or the launcher's own again) when it changed since the last call;
// returns at once, the work runs on one of the state's threads. `show` may be empty.
void sync_app_icon(const platform::Host& host, IconState& state, ShowIcon show);
// The same, done on the calling thread.
void sync_app_icon_now(const platform::Host& host, IconState& state, const ShowIcon& show);
// Reads the picture (nothing when it cannot be read) and shows it.
void apply_dock_icon(const ShowIcon& show, const std::optional<fs::path>& png);

// Whether macOS keeps a custom Finder icon for the bundle (its "Icon\r" file).
bool has_finder_icon(const fs::path& bundle);
// Sets (png given) or removes (nothing) the Finder icon of a file or bundle. Call it on the UI
// thread.
Result<void> set_finder_icon(const fs::path& path, const std::optional<fs::path>& png);

inline constexpr std::string_view kDevelopmentBuild =
    "the launcher is not running from an .app (development build)";

}  // namespace tor::desktop
