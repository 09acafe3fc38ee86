#pragma once
// Log triage: turns a game log into counts, the reported frame rate and the distinct problems,
// ranked. Lines that differ only in numbers or addresses are one problem. Pure text work (the
// files are read and written by summarise, in summarise.cpp), so it can be fuzzed on its own.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace tor::report {

inline constexpr size_t kTopIssues = 30;
inline constexpr size_t kTitleChars = 200;

struct Issue {
  std::string severity;  // "error" or "warning"
  std::string title;     // the normalised line
  uint64_t count = 0;
  uint64_t first_line = 0;  // 1-based

  bool operator==(const Issue&) const = default;
};

struct Triage {
  uint64_t errors = 0;
  uint64_t warnings = 0;
  uint64_t lines = 0;
  std::optional<double> fps_avg;
  std::optional<double> fps_min;
  uint64_t fps_samples = 0;  // usable samples behind the two; not part of triage.json
  bool stale = false;
  std::string md;  // path of the Markdown file written with it
  std::vector<Issue> top;

  bool operator==(const Triage&) const = default;
};

// One pass over the log's bytes; invalid UTF-8 in a title becomes U+FFFD. `md` is left empty.
Triage analyse(std::string_view log);

// The same analysis over a log read piece by piece, so a log of any size needs memory only for
// one piece: every piece but the last must end with a line feed.
class TriageScan {
 public:
  TriageScan();
  ~TriageScan();
  TriageScan(const TriageScan&) = delete;
  TriageScan& operator=(const TriageScan&) = delete;
  void feed(std::string_view lines);
  // The result; the scan starts over afterwards.
  Triage finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The text of a line as an issue title: hexadecimal and decimal numbers become "#", white space
// is trimmed and the text is cut to its first 200 characters.
std::string normalise(std::string_view line);

std::string triage_markdown(std::string_view id, const Triage& t);
json triage_json(const Triage& t);
// A triage.json as written by triage_json; nothing when it does not parse or has the wrong shape.
std::optional<Triage> parse_triage(std::string_view text);

}  // namespace tor::report
