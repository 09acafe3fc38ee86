#pragma once
// Making a report shippable: the ZIP archive of a report folder (frames as PNG, the home folder's
// path hidden in text files) and the macOS crash report of a session that ended badly.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tor::report {

// Every occurrence of `home` replaced by "~"; nothing is replaced for a home of one character
// ("/" or "."), which would mangle every path.
std::string hide_home(std::string text, std::string_view home);

// The newest crash report in `folder` named "{prefix}-..." or "{prefix}_..." and ending in ".ips"
// or ".crash", not older than `earliest` (Unix seconds).
std::optional<std::filesystem::path> find_crash_report(const std::filesystem::path& folder,
                                                       const std::vector<std::string>& prefixes,
                                                       uint64_t earliest);

// Packs the report folder into `archive` (replacing it); the archive's size in bytes.
Result<uint64_t> pack(const std::filesystem::path& folder, const std::filesystem::path& archive,
                      std::string_view home);

// True when the folder's game log is newer than its analysis (triage.json and triage.md), or
// either is missing; false without a log.
bool analysis_stale(const std::filesystem::path& folder);

// The archive the player asks for: as pack, with the analysis of the game log brought up to date
// first. The log is analysed on a thread of its own while the other files are packed (and only
// when analysis_stale says so), and the analysis goes in last.
Result<uint64_t> pack_with_analysis(const std::filesystem::path& folder,
                                    const std::filesystem::path& archive, std::string_view home);

}  // namespace tor::report
