// The event index is read back from a file anything may have touched: any bytes must give a
// summary, and a duration is never negative.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "report/event_index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto s = tor::report::summarise_events(text);
  if (s.duration && !(*s.duration >= 0 && std::isfinite(*s.duration))) std::abort();
  if (s.exit &&
      (s.exit->find('\t') != std::string::npos || s.exit->find('\n') != std::string::npos))
    std::abort();
  return 0;
}
