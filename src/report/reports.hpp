#pragma once
// Report folders of debug sessions: making them, the debug variables that point the game at
// them, the event index, frame captures, and the description of a folder the page shows.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/host.hpp"
#include "report/triage.hpp"

namespace tor::report {

namespace fs = std::filesystem;

// The data folder's "reports".
fs::path reports_root(const platform::Host& host);

// Makes root/name (or name-2, name-3, ... when taken) with its passes and shots folders.
Result<fs::path> create(const fs::path& root, std::string_view name);

// The variables that make the game write its frames, pass dumps and extra lines for the folder.
std::vector<std::pair<std::string, std::string>> env(const fs::path& folder);

// Appends one record to the folder's events.tsv (made with its header line when missing).
Result<void> event(const fs::path& folder, uint64_t unix_ms, std::string_view utc, std::string_view name,
             std::string_view detail);

// Asks for a pass dump, keeps a copy of the last whole frame and records both; the capture's
// number.
Result<uint64_t> capture(const fs::path& folder, std::string_view utc, uint64_t unix_ms);
uint64_t count_captures(const fs::path& folder);

// Every regular file below the folder, depth first, as (relative "/" path, full path).
std::vector<std::pair<std::string, fs::path>> files(const fs::path& folder);
// Report folders, newest first, at most `limit`.
std::vector<fs::path> list(const fs::path& root, size_t limit);
// The folder of a report id; "no report \"{id}\"" for anything that is not a plain folder name.
Result<fs::path> by_id(const fs::path& root, std::string_view id);
// Removes the report and its archive.
Result<void> delete_report(const fs::path& root, std::string_view id);
// The archive beside the folder: torvane2-report-{id}.zip.
fs::path zip_path(const fs::path& folder);

struct Info {
  fs::path dir;
  std::string id;
  bool live = false;
  bool debug = false;
  uint64_t captures = 0;
  bool pending = false;
  uint64_t passes = 0;
  uint64_t bytes = 0;
  uint64_t log_bytes = 0;
  std::optional<double> duration;
  std::optional<std::string> exit;
  bool stopped = false;
  bool crash_report = false;
  std::optional<fs::path> zip;
  uint64_t zip_bytes = 0;
  std::optional<Triage> triage;
};

Info info(const fs::path& folder, bool live);

// `"text"` with quotes, backslashes and control characters escaped, for ids in messages.
std::string debug_quote(std::string_view text);

}  // namespace tor::report
