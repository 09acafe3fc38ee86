// ISO 9660 listing: the volume descriptor, then two folder levels with their files read, as the
// disc check does. A directory at the start of the input is listed too, so the fuzzer can reach
// record parsing without first building 32 KiB of system area.
#include <cstdlib>

#include "formats/disc.hpp"

using namespace tor::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemorySource src(std::string_view(reinterpret_cast<const char*>(data), size));
  for (uint32_t block : {2048u, 512u, 1u}) {
    for (const auto& e : iso_dir(src, block, 0, static_cast<uint32_t>(size)))
      if (e.name.find(';') != std::string::npos) std::abort();
  }
  auto volume = iso_volume(src);
  if (!volume) return 0;
  auto root = iso_dir(src, volume->block, volume->root_extent, volume->root_size);
  for (const auto& e : root) {
    if (e.is_folder) {
      for (const auto& f : iso_dir(src, volume->block, e.extent, e.size))
        if (!f.is_folder) (void)iso_read(src, volume->block, f, 65536);
    } else {
      (void)iso_read(src, volume->block, e, 65536);
    }
  }
  (void)iso_find(root, "PS3_DISC.SFB");
  return 0;
}
