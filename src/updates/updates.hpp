#pragma once
// What is newer than what the user has: a launcher release on GitHub, new commits on the port's
// upstream branch, and builds older than the sources they were made from. Nothing here changes
// anything; every failure is reported inside the answer so the local state can always be shown.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json.hpp"
#include "platform/host.hpp"

namespace tor::updates {

namespace fs = std::filesystem;

struct AppUpdate {
  std::string current;
  std::optional<std::string> latest;
  bool newer = false;
  std::optional<std::string> url;
  std::optional<std::string> notes;  // at most kNotesChars characters
  bool disabled = false;
  std::optional<std::string> error;
};

struct Sources {
  bool git = false;
  std::string branch;
  std::string commit;
  std::string subject;
  int64_t commitTime = 0;
  std::optional<std::string> upstream;
  int64_t behind = 0;
  int64_t ahead = 0;
  int64_t dirty = 0;
  int64_t sourcesTime = 0;
  bool fetched = false;
  std::optional<std::string> error;
};

struct UpdateInfo {
  Sources sources;
  bool rebuildNeeded = false;
  uint64_t builtAt = 0;
  AppUpdate app;
};

inline constexpr size_t kNotesChars = 4000;


// The trimmed standard output of `git -C folder args...` when it succeeds (no prompt, empty input,
// errors discarded); nothing otherwise, also when git cannot be run.
std::optional<std::string> git(const platform::Host& host, const fs::path& folder,
                               const std::vector<std::string>& args);

// The checkout's state; online also fetches its upstream remote first.
Sources sources(const platform::Host& host, const fs::path& folder, bool online);

using Version = std::tuple<uint32_t, uint32_t, uint32_t>;
// "v1.2.3-beta+build" -> (1, 2, 3); a missing minor or patch is 0; nothing for anything else.
std::optional<Version> parse_version(std::string_view text);

// The release API's address: TOR_RELEASES_API when set and not blank, else the build's.
std::string releases_api(const platform::Host& host);
// Compares the latest release with `current` (TOR_NO_UPDATE_CHECK switches the check off).
AppUpdate check_app(const platform::Host& host, const std::string& current);

// The whole check for the port in use: offline asks git only; online also fetches and asks GitHub.
UpdateInfo check_updates(const platform::Host& host, bool online);

}  // namespace tor::updates
