#pragma once
// Where everything lives: the launcher's data folder, the port tree and what it has built, the
// dependency prefix, the play folder, and the outside tools. Nothing here caches or reports an
// error: every call looks afresh, and absence is the answer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "platform/host.hpp"
#include "platform/process.hpp"
#include "settings/settings.hpp"

namespace tor::settings {

// The one disc the port builds.
inline constexpr std::string_view kTitleId = "BTUS40417";

// Files inside a port tree, relative to its root. The first three are the build outputs whose
// absence `Builds::missing` lists, in this order, with exactly these texts.
inline constexpr std::string_view kHostExe = "build/BTUS40417/Torvane";
inline constexpr std::string_view kGameExe = "build/BTUS40417/TorvaneRecomp";
inline constexpr std::string_view kEbootElf = "game/BTUS40417/EBOOT.elf";
inline constexpr std::string_view kEbootElfOld = "game/EBOOT.elf";  // older trees
inline constexpr std::string_view kRebuildSh = "tools/rebuild.sh";
inline constexpr std::string_view kBuildDir = "build/BTUS40417";
static_assert(kHostExe.starts_with(kBuildDir) && kGameExe.starts_with(kBuildDir) &&
              kBuildDir.ends_with(kTitleId) && kEbootElf.find(kTitleId) != std::string_view::npos);

// $HOME/Library/Application Support/torvane-recomp-2 ("." stands for an unset HOME).
std::filesystem::path data_root(const platform::Host& host);
// Where the install clones the port when the user has no checkout of their own.
std::filesystem::path src_dir(const platform::Host& host);
// TOR_DEPS when set and not empty, else the data folder's "deps".
std::filesystem::path deps_dir(const platform::Host& host);
std::filesystem::path install_log_path(const platform::Host& host);
std::filesystem::path prepare_lock_path(const platform::Host& host);

// The trimmed setting playDir, or the data folder when it is empty.
std::filesystem::path play_dir(const platform::Host& host, const Settings& s);
std::filesystem::path online_dir(const platform::Host& host, const Settings& s);

// The trimmed setting portDir (not checked for existence); otherwise the best discovered tree
// that is built or has its build driver; otherwise nothing. Scans only when portDir is empty.
std::optional<std::filesystem::path> port_root(const platform::Host& host, const Settings& s);

// What one port tree has built. Paths are the tree's root joined with the relative names above.
struct Builds {
  std::filesystem::path root;
  std::optional<std::filesystem::path> host;      // the window host executable
  std::optional<std::filesystem::path> eboot;     // the recompiled game executable
  std::optional<std::filesystem::path> ebootElf;  // the decrypted game executable
  bool ok = false;                                // nothing missing
  std::vector<std::string> missing;               // relative names of absent outputs
  std::optional<std::filesystem::path> rebuildSh;
  uint64_t builtAt = 0;  // mtime of the game executable, 0 when absent or unreadable

  bool operator==(const Builds&) const = default;
};

// Never fails: a missing file, a directory in its place or an unreadable path counts as absent.
Builds resolve_builds(const std::filesystem::path& root);
// Port trees found on this machine, best first (built before unbuilt, then newest build first,
// then discovery order). Lists a few folders of the home; keep it off the UI thread. This is the
// search the player asks for: it reads the folders macOS protects (Desktop, Documents,
// Downloads), which makes macOS ask the player the first time. What it found is remembered for
// port_root while the launcher runs.
std::vector<Builds> find_port_dirs_now(const platform::Host& host);

// Which folders a port search may read: all of them, or none that macOS protects (the search
// behind port_root, which every status refresh makes: it must not raise a privacy prompt the
// player did not cause).
enum class Reach { all, unprotected };

// The PATH given to setup jobs: the deps prefix's bin, the Homebrew folders, the inherited PATH,
// then the system folders, without repeats.
std::string tool_path(const platform::Host& host);
// The first regular file of that name in the folders of tool_path.
std::optional<std::filesystem::path> find_in_path(const platform::Host& host,
                                                  const std::string& name);

// The Homebrew packages the port's build needs; a package counts as installed when any one of
// its paths exists under the Homebrew prefix.
struct BrewPackage {
  std::string_view name;
  std::vector<std::string_view> paths;
};
const std::vector<BrewPackage>& brew_packages();
// The package names in table order joined by blanks, as the user types them after "brew install".
std::string brew_package_names();

std::optional<std::filesystem::path> find_brew();
// "/opt/homebrew" or "/usr/local" after the brew found; "/opt/homebrew" when there is none.
std::filesystem::path brew_prefix();
// Homebrew is present and every package of brew_packages is installed.
bool brew_complete();

// RPCS3 in the user's Applications, then the system's, then on the tool path.
std::optional<std::filesystem::path> find_rpcs3(const platform::Host& host);

// The dependency bootstrap finished in this prefix (it leaves these two files last).
bool deps_ready(const std::filesystem::path& dir);
// Points a build at the deps prefix when that is ready; otherwise leaves the command alone so the
// build finds Homebrew's packages itself.
void deps_build_env(const platform::Host& host, platform::Command& cmd);

// The FFmpeg library the game should load, for "libavcodec" or "libavutil": the trimmed setting
// when given, else <lib>.dylib or the highest-sorting <lib>.*.dylib in the deps prefix's lib, then
// Homebrew's lib.
std::optional<std::filesystem::path> ffmpeg_libs(const platform::Host& host, const std::string& lib,
                                                 const std::string& setting);

// Runs the command with standard error discarded; its standard output when it started, exited
// with status 0 and wrote valid UTF-8, nothing otherwise.
std::optional<std::string> command_stdout(platform::Command cmd);

// The same lookups under a given file-system root (the host's system root; "/" in the functions
// above), so the fixed system paths can be laid out under a temporary folder.
std::optional<std::filesystem::path> find_brew(const std::filesystem::path& root);
std::filesystem::path brew_prefix(const std::filesystem::path& root);
bool brew_complete(const std::filesystem::path& root);
std::optional<std::filesystem::path> find_rpcs3(const platform::Host& host,
                                                const std::filesystem::path& root);
std::optional<std::filesystem::path> ffmpeg_libs(const platform::Host& host, const std::string& lib,
                                                 const std::string& setting,
                                                 const std::filesystem::path& root);

namespace detail {
// Discovery with the developer's own port checkout given explicitly (empty: none).
std::vector<Builds> find_port_dirs(const platform::Host& host,
                                   const std::filesystem::path& own_checkout,
                                   Reach reach = Reach::all);
}  // namespace detail

}  // namespace tor::settings
