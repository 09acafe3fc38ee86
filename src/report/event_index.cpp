/*
 * Writes one record of the tab-separated event index and reads a whole index back into a summary.
 * The two share the field order: counted from 0, the time in milliseconds is field 1 and the event
 * name field 3. The reader walks the text once in file order, so the last start and the last exit
 * win.
 */
#include "report/event_index.hpp"

#include <vector>

#include "common/text.hpp"

namespace tor::report {

std::string event_record(std::string_view utc, uint64_t unix_ms, uint64_t log_bytes,
                         std::string_view event, std::string_view detail) {
  std::string out;
  // 48 covers the rest: two numbers of up to 20 digits, four tabs and the line feed make 45.
  out.reserve(utc.size() + event.size() + detail.size() + 48);
  out.append(utc);
  out += '\t';
  out += std::to_string(unix_ms);
  out += '\t';
  out += std::to_string(log_bytes);
  out += '\t';
  out.append(event);
  out += '\t';
  for (char c : detail) out += (c == '\t' || c == '\n') ? ' ' : c;
  out += '\n';
  return out;
}

EventSummary summarise_events(std::string_view text) {
  EventSummary out;
  std::optional<uint64_t> start, last;
  std::vector<std::string_view> fields;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    fields.clear();
    for (size_t from = 0;;) {
      size_t tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    if (fields.size() < 2) continue;
    auto ms = parse_unsigned(fields[1]);  // a number past 64 bits is not a time
    if (!ms) continue;
    // Set before the event is looked at, so a record of just two fields still extends the
    // duration.
    last = ms;
    if (fields.size() < 4) continue;
    std::string_view event = fields[3];
    if (event == "stop") {
      out.stopped = true;
    } else if (event == "exit") {
      // An exit without a detail clears one found earlier.
      out.exit = fields.size() >= 5 ? std::optional<std::string>(fields[4]) : std::nullopt;
    } else if (event == "start") {
      start = ms;
    }
  }
  // A start also sets last, so *last is valid here. Start 1000 and last 3500 give 2.5; a clock
  // that went back gives 0.
  if (start) out.duration = *last >= *start ? static_cast<double>(*last - *start) / 1000.0 : 0.0;
  return out;
}

}  // namespace tor::report
