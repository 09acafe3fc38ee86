#pragma once
// The online variant's build: the game's 01.60 update recompiled by the port as a second build
// beside the campaign's, and a second play tree in which the 01.60 files lie over the campaign's
// first-boot install. Which files make it up, the job that builds it, the headless setup step that
// runs that job and records its outcome, and the preparation of the online tree before each start.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/host.hpp"
#include "setup/install.hpp"
#include "setup/jobs.hpp"
#include "setup/outcome.hpp"

namespace tor::online {

namespace fs = std::filesystem;

// Outputs of the online build, relative to the port root, with their fallbacks.
inline constexpr std::string_view kOnlineGameExe = "build/BTUS40417_v160/TorvaneRecomp";
inline constexpr std::string_view kOnlineHostExe = "build/BTUS40417_v160/Torvane";
inline constexpr std::string_view kOnlineElf = "game/BTUS40417_v160/EBOOT.elf";
inline constexpr std::string_view kOnlineElfOld = "game_v160/EBOOT.elf";
inline constexpr std::string_view kUpdateDir = "game/BTUS40417_v160/hdd0";
inline constexpr std::string_view kUpdateDirOld = "updates/hdd0_v160";
inline constexpr std::string_view kBuildOnlineSh = "tools/build_online.sh";

// The files the 01.60 update replaces, relative to its game folder (game/BTUS40417 in the update).
const std::vector<std::string>& update_files();

// What the online build has left in one port tree. Exposed in the status overview.
struct OnlineBuilds {
  std::optional<fs::path> eboot;     // the online game executable
  std::optional<fs::path> ebootElf;  // the decrypted 01.60 executable
  std::optional<fs::path> host;      // the window host (the campaign's when there is no own)
  std::optional<fs::path> update;    // the unpacked 01.60 update
  bool buildOk = false;
  bool updateOk = false;
  std::vector<std::string> missing;  // relative names, always the first candidates
};
// Never fails: absent files are nulls and missing names.
OnlineBuilds resolve_online(const fs::path& port);

// The job that runs the port's tools/build_online.sh; nothing when the port has none.
std::optional<setup::InstallJob> online_install_job(const platform::Host& host,
                                                    const fs::path& port);

// The outcome of the last online build attempt of the headless setup.
struct OnlineBuildStatus {
  bool ok = false;
  uint32_t code = 0;  // 0, or 49 (no connection) or 50 (anything else)
  std::string why;
  uint64_t at = 0;  // when the attempt started, Unix seconds
};
fs::path online_status_path(const platform::Host& host);
json to_json(const OnlineBuildStatus& s);
// The status file, when it can be read and holds a status; nothing for anything else.
std::optional<OnlineBuildStatus> read_online_status(const platform::Host& host);

// The error prepare_online_dir gives when the campaign has not done its first-boot install.
inline constexpr std::string_view kNoFirstBoot = "online-install";

// Makes the online play tree ready: seeded once from the campaign's installed game data (without
// the files the update replaces), then the update laid over it.
Result<void> prepare_online_dir(const fs::path& play, const fs::path& online, const fs::path& update);

// Copies a tree, skipping excluded relative paths and files whose copy already has the same size;
// clones files where the file system can. The number of files copied.
Result<uint64_t> clone_tree_at(const fs::path& src, const fs::path& dest, const fs::path& rel,
                               const std::vector<fs::path>& exclude);

}  // namespace tor::online
