#pragma once
// The triage of a report folder's game.log, written beside it as triage.md and triage.json.
#include <filesystem>

#include "common/result.hpp"
#include "report/triage.hpp"

namespace tor::report {

Result<Triage> summarise(const std::filesystem::path& folder);

}  // namespace tor::report
