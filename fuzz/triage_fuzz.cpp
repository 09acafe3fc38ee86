// Triage reads whatever the game printed, and triage.json may be damaged on disk. Any log must be
// analysed within its bounds, and what the launcher writes must read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "report/triage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tor::report;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Triage t = analyse(text);
  if (t.top.size() > kTopIssues || t.errors + t.warnings > t.lines) std::abort();
  for (const auto& i : t.top)
    if (i.count == 0 || i.first_line == 0 || i.first_line > t.lines) std::abort();
  (void)triage_markdown("fuzz", t);
  auto back = parse_triage(tor::pretty(triage_json(t)));
  t.fps_samples = 0;
  if (!back || !(*back == t)) std::abort();
  (void)parse_triage(text);
  return 0;
}
