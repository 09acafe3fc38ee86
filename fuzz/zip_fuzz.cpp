// ZIP reader: hostile archives stay within the limits, and whatever reads must rebuild and reread
// to the same entries.
#include <cstdlib>

#include "formats/zipfile.hpp"

using namespace tor::formats::zipfile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr ZipLimits limits{64, 1u << 20, 4u << 20};
  auto entries = parse(std::string_view(reinterpret_cast<const char*>(data), size), limits, "f.zip");
  if (!entries) return 0;
  uint64_t total = 0;
  for (const auto& e : *entries) {
    if (e.data.size() > limits.max_file_size) std::abort();
    if (!e.name.empty() && e.name.back() == '/') std::abort();
    if (e.name.find('\\') != std::string::npos) std::abort();
    total += e.data.size();
  }
  if (total > limits.max_total || entries->size() > limits.max_files) std::abort();

  auto rebuilt = build(*entries);
  if (!rebuilt) std::abort();
  // Names may grow when invalid UTF-8 is replaced, so allow the rebuilt headers more room.
  auto again = parse(*rebuilt, ZipLimits{64, 1u << 20, 64u << 20}, "g.zip");
  if (!again || again->size() != entries->size()) std::abort();
  for (size_t i = 0; i < entries->size(); ++i) {
    const auto& a = (*entries)[i];
    const auto& b = (*again)[i];
    if (a.name != b.name || a.data != b.data) std::abort();
  }
  return 0;
}
