// The input map reader takes whatever a user wrote by hand: it must never crash, and what it
// accepts must survive a write and a second read unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "controls/input_map_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = tor::controls::parse_input_map(text);
  if (!tor::controls::validate(file.bindings)) return 0;
  auto again = tor::controls::parse_input_map(tor::controls::render_input_map(file));
  if (!(again.bindings == file.bindings)) std::abort();
  return 0;
}
