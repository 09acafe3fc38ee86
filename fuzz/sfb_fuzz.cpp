// PS3_DISC.SFB: any bytes give an ID or nothing.
#include "formats/disc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto id = tor::formats::sfb_title_id(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)id;
  return 0;
}
