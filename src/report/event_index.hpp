#pragma once
// The event index of a report folder (events.tsv): one tab-separated record per line, written by
// the launcher while a debug session runs and read back to describe the session. Pure text work,
// so the reader can be fuzzed on its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tor::report {

inline constexpr std::string_view kEventsHeader = "# utc\tunix_ms\tlog_bytes\tevent\tdetail\n";

// One record with its line feed; tabs and line feeds in the detail become blanks so a record
// always stays one line of five fields.
std::string event_record(std::string_view utc, uint64_t unix_ms, uint64_t log_bytes,
                         std::string_view event, std::string_view detail);

// What the description of a report needs from its index.
struct EventSummary {
  std::optional<double> duration;   // seconds from the last start to the last record
  std::optional<std::string> exit;  // detail of the last exit record
  bool stopped = false;             // the user pressed Stop
};

// Reads an index; lines that are not records (garbage, comments, a time that is not a plain
// unsigned decimal) are skipped.
EventSummary summarise_events(std::string_view text);

}  // namespace tor::report
