// PARAM.SFO: parsing must never fail loudly, and whatever parses must survive a write and reread.
#include <algorithm>
#include <cstdlib>

#include "formats/psf.hpp"

using namespace tor::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto entries = psf_parse(in);
  if (!entries) return 0;
  // Each entry is copied, so the edits below leave the list intact for the write and the
  // comparison.
  for (auto e : *entries) {
    (void)e.as_string();
    // This text is 14 bytes, the last six being three two-byte characters, so a small max_len can
    // fall inside one. The result must fit max_len, though one byte is tolerated when max_len is
    // 0.
    e.set_str("TORVANE \xC3\xA9\xC3\xA9\xC3\xA9");
    if (e.data.size() > std::max<size_t>(e.max_len, 1)) std::abort();
  }
  auto written = psf_write(*entries);
  if (!written) return 0;  // reservations past the writer's bound
  auto again = psf_parse(*written);
  if (!again || again->size() != entries->size()) std::abort();
  // The reread entries must come in key order, with duplicate keys in their input order, hence the
  // stable sort.
  auto sorted = *entries;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const PsfEntry& a, const PsfEntry& b) { return a.key < b.key; });
  for (size_t i = 0; i < sorted.size(); ++i) {
    const auto& a = sorted[i];
    const auto& b = (*again)[i];
    if (a.key != b.key || a.data != b.data || a.fmt != b.fmt || a.max_len != b.max_len) std::abort();
  }
  return 0;
}
