#pragma once
// Rebuilding the game from a port tree (all of it or chosen steps) as a window job, and the feature
// scan: which optional environment variables the built game understands, learnt by looking for
// their names inside the built executables.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/sink.hpp"
#include "game/state.hpp"
#include "setup/jobs.hpp"
#include "common/result.hpp"
#include "platform/host.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"

namespace tor::setup {

// The port's build steps in the order they run; its tools/rebuild.sh takes the same words.
inline constexpr std::array<std::string_view, 6> kSteps = {"toolkit", "decrypt", "analyse",
                                                           "lift",    "spu",     "build"};

// The environment variables the scan looks for, in this order.
inline constexpr std::array<std::string_view, 13> kFeatureNames = {
    "PS3_INPUT_MAP",
    "PS3_LUT_STRENGTH",
    "PS3_RES_SCALE",
    "PS3_MODS_DIR",
    "PS3_WINDOW_MODE",
    "PS3_UPSCALE",
    "PS3_AUDIO_VOLUME",
    "PS3_SHADER_ASYNC_SYNC_HIT",
    "PS3MORPH_ENG_ZETA16_GPU",
    "PS3MORPH_ENG_VCACHE_FRAMEREUSE",
    "PS3MORPH_ENG_GUEST_WRITE",
    "PS3_TELEMETRY",
    "PS3_PAD_ADAPTIVE",
};

// The zsh script of a rebuild of the requested steps (all when none are given), run in the port
// tree: optionally the dependency bootstrap, the toolkit, the Python environment, the decryption
// without RPCS3 when it can, then the port's tools/rebuild.sh. Words that are not steps are
// ignored here. The install's build part is this script with every step.
std::string rebuild_script(const std::vector<std::string>& steps, bool with_deps);

struct RebuildRequest {
  std::vector<std::string> steps;  // empty: all
  std::optional<uint32_t> jobs;    // parallel compile jobs; nothing or 0 leaves it to the port
};

// What start_rebuild asks the machine, replaceable in tests.
struct RebuildProbes {
  // Where the user's disc is now, when there is one (its folder becomes PS3_VFS_ROOT).
  std::function<std::optional<std::filesystem::path>(const settings::Settings&)> find_disc;
  // Homebrew has every package the build needs.
  std::function<bool()> brew_complete = [] { return settings::brew_complete(); };
};

// Checks the request and starts the rebuild as a window job in `build_job`; returns as soon as it
// runs. Its lines and end reach `events` as "rebuild-line" and "rebuild-exit". Refuses (and starts
// nothing) for a word that is not a step, a running game, a running rebuild or install, no port
// tree, a port tree without tools/rebuild.sh, or a shell that cannot start.
Result<void> start_rebuild(const platform::Host& host, SetupState& state, game::GameState& game,
                     const events::SinkRef& events, const RebuildRequest& req,
                     const RebuildProbes& probes);

using FeatureCache = Guarded<std::map<std::string, FeatureScan>>;

// The feature names, in list order, whose zero-terminated text occurs in the bytes (a longer name
// that merely begins with one does not count). Unsorted; one pass over the bytes.
std::vector<std::string_view> features_in(std::string_view bytes);
// The same for a file, read in one pass; nothing when it cannot be read.
std::optional<std::vector<std::string>> scan_file(const std::filesystem::path& file);

// The sorted feature names the build's executables (window host, then game) contain. A file is
// read only when its size or modification time differs from the cached scan; unreadable files
// count as having no features, and that too is cached.
std::vector<std::string> build_features(const settings::Builds& builds, FeatureCache& cache);

}  // namespace tor::setup
