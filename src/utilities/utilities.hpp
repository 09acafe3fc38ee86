#pragma once
// Small ways the page touches the host: show a file, open an allowed web page, list the screens,
// measure and clear the shader cache, read free space.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "game/state.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/host.hpp"
#include "settings/settings.hpp"

namespace tor::utilities {

namespace fs = std::filesystem;

// Shows an absolute path in the file manager (its folder when it is gone); refuses anything else.
Result<void> reveal(const platform::Host& host, const fs::path& path);
// The address with the dot segments of its path resolved as a browser would; nothing when it
// holds an encoded dot or a backslash.
std::optional<std::string> normalised_url(const std::string& url);
// Refuses anything whose normalised form is not under one of the build's five allowed web
// prefixes (and anything with white space or control characters), then hands that form to the
// opener.
Result<void> open_url(const platform::Host& host, const std::string& url);
bool url_allowed(const std::string& url);
std::vector<std::string> list_screens(const platform::Host& host);

struct Usage {
  uint64_t bytes = 0;
  uint64_t files = 0;
};
Usage dir_usage(const fs::path& folder);
// Whole GiB free on the volume holding path, as df reports it.
std::optional<uint64_t> free_gb(const platform::Host& host, const fs::path& path);

struct ShaderCache {
  std::optional<fs::path> path;
  uint64_t bytes = 0;
  uint64_t files = 0;
};
std::optional<fs::path> shader_cache_dir(const platform::Host& host, const settings::Settings& s);
ShaderCache shader_cache_info(const platform::Host& host, const settings::Settings& s);
// A cache folder that may be removed: absolute, not the root, and holding neither the home
// folder, the data folder nor the port tree.
Result<void> clearable_cache_dir(const platform::Host& host, const settings::Settings& s,
                           const fs::path& dir);
Result<ShaderCache> shader_cache_clear(const platform::Host& host, game::GameState& game,
                                       const settings::Settings& s);

}  // namespace tor::utilities
