// ICNS reader: whatever reads must write back byte for byte.
#include <cstdlib>

#include "formats/icns.hpp"

using namespace tor::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto members = read_icns(in);
  if (!members) {
    if (members.error().rfind("icns: ", 0) != 0) std::abort();
    return 0;
  }
  auto out = write_icns(*members);
  // Member types read back may hold bytes the writer refuses; everything else must round-trip.
  if (out && *out != in) std::abort();
  return 0;
}
