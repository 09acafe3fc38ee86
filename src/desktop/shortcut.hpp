#pragma once
// Play shortcuts: the tiny "Play Torvane 2.app" bundles that open the launcher with a request to
// start the game — one on the Desktop (kind play), one as the target of the Steam shortcut (kind
// steam). Bundles are recognised as ours by their bundle identifier only.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tor::desktop {

namespace fs = std::filesystem;

enum class Kind { play = 0, steam = 1 };

inline constexpr std::string_view kShortcutName = "Play Torvane 2.app";

// The application identifier followed by ".play" or ".steam".
std::string bundle_id(std::string_view app_id, Kind kind);
// The bundle's Contents/Info.plist text.
std::string info_plist(std::string_view bundle_identifier, bool with_icon);
// The bundle's Contents/MacOS/play script.
std::string play_script(std::string_view app_id, Kind kind);

// Writes folder/"Play Torvane 2.app", replacing an earlier one of ours of the same kind and
// refusing anything else of that name. Returns the bundle's path.
Result<fs::path> write_kind(const fs::path& folder, std::string_view app_id,
                            const std::optional<fs::path>& icon, Kind kind);

// Whether the bundle's Info.plist names our identifier of that kind.
bool is_ours(const fs::path& bundle, std::string_view app_id, Kind kind);

// The icon file of the launcher's own bundle to copy into a shortcut.
std::optional<fs::path> bundle_icns(const fs::path& app_bundle);

}  // namespace tor::desktop
