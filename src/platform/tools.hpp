#pragma once
// The one table of outside programs the launcher runs. On macOS each is the absolute path the
// launcher must use; elsewhere it is the bare name, looked up on the child's PATH when it runs.
#include <string>
#include <string_view>

namespace tor::platform {

enum class Tool {
  hdiutil, xcode_select, osascript, open, pgrep, kill, caffeinate, nice, zsh, sh, date, df, curl,
  cp, shasum, git, sw_vers, sysctl, system_profiler, xattr, spctl, pkgutil,
};

// The program to run for a tool: an absolute path on macOS, a bare name elsewhere.
std::string tool(Tool t);

// Whether this run asked for the tests' stand-ins: TOR_STANDINS=1 in the environment of a build
// made with TOR_TEST_STANDINS (test builds; a release build never has it). A Mac then finds its
// tools by name on PATH and its disc images under TOR_VOLUMES, as other systems always do, so the
// stand-ins answer instead of the real hdiutil, open and osascript.
bool standins_requested();

// The System Settings panes the launcher may open for the player (the "Check my Mac" card):
// addresses macOS's opener takes to show a pane. A closed list: nothing else of this scheme is
// ever opened.
inline constexpr std::string_view kPanePrivacySecurity =
    "x-apple.systempreferences:com.apple.preference.security?General";
inline constexpr std::string_view kPaneNotifications =
    "x-apple.systempreferences:com.apple.preference.notifications";
inline constexpr std::string_view kPaneAutomation =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation";
inline constexpr std::string_view kSettingsPanes[] = {kPanePrivacySecurity, kPaneNotifications,
                                                      kPaneAutomation};
inline bool is_settings_pane(std::string_view url) {
  for (auto p : kSettingsPanes)
    if (url == p) return true;
  return false;
}

}  // namespace tor::platform

#include <filesystem>
#include <vector>

namespace tor::platform {

// The arguments for the file opener that shows `path`: selected in its folder when `select`
// (Finder can do that; other desktops open the containing folder instead), else opened.
std::vector<std::string> reveal_args(const std::filesystem::path& path, bool select);

// The arguments for cp to copy a file as a copy-on-write clone where the file system can (APFS's
// clonefile on macOS; a reflink, or else a plain copy, elsewhere).
std::vector<std::string> clone_args(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tor::platform
