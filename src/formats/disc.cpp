/*
 * Reads the title id from PS3_DISC.SFB bytes and finds files in an ISO 9660 image without mounting
 * it. iso_volume supplies the block size and root directory, iso_dir lists a directory, iso_find
 * picks an entry and iso_read fetches its content. All image access goes through ByteSource, and
 * what cannot be read yields an empty result.
 */
#include "formats/disc.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "formats/bytes.hpp"

namespace tor::formats {

using namespace bytes;

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> sfb_title_id(std::string_view b) {
  if (b.size() < 64 || b.substr(0, 4) != ".SFB") return std::nullopt;
  const size_t window = std::min<size_t>(b.size(), 512);
  // Entries are 32 bytes wide; requiring a whole one inside the window keeps the reads at +16 and
  // +20 in bounds.
  for (size_t at = 32; at + 32 <= window; at += 32) {
    // The key field is 16 bytes of ASCII padded with zeros: "TITLE_ID" then at least one zero.
    if (b.substr(at, 8) != "TITLE_ID" || b[at + 8] != '\0') continue;
    // Held in 64 bits so that the sum of two 32-bit fields cannot wrap past the size check.
    const uint64_t offset = be32(b, at + 16);
    const uint64_t length = be32(b, at + 20);
    if (offset + length > b.size()) return std::nullopt;
    std::string_view value = b.substr(offset, length);
    value = value.substr(0, value.find('\0'));
    return trim_copy(lossy_utf8(value));
  }
  return std::nullopt;
}

std::optional<std::string> MemorySource::read_exact_at(uint64_t offset, size_t len) const {
  // Subtracting instead of adding offset and len avoids overflow with huge values.
  if (offset > bytes_.size() || len > bytes_.size() - offset) return std::nullopt;
  return std::string(bytes_.substr(offset, len));
}

std::optional<IsoVolume> iso_volume(const ByteSource& source) {
  auto pvd = source.read_exact_at(kIsoDescriptorAt, 2048);
  if (!pvd) return std::nullopt;
  std::string_view d = *pvd;
  if (u8(d, 0) != 1 || d.substr(1, 5) != "CD001") return std::nullopt;
  IsoVolume v;
  v.block = le16(d, 128);
  if (v.block == 0) v.block = 2048;
  // The root's directory record is embedded at byte 156, with the same +2 and +10 fields that
  // iso_dir reads.
  v.root_extent = le32(d, 156 + 2);
  v.root_size = le32(d, 156 + 10);
  return v;
}

std::vector<IsoEntry> iso_dir(const ByteSource& source, uint32_t block, uint32_t extent,
                              uint32_t length) {
  std::vector<IsoEntry> out;
  if (block == 0) return out;  // no volume has it; it would make the block skip below stall
  const size_t want = std::min<size_t>(length, kIsoMaxDirectory);
  auto data = source.read_exact_at(uint64_t{extent} * block, want);
  if (!data) return out;
  std::string_view d = *data;
  size_t pos = 0;
  while (pos + 33 < d.size()) {
    const size_t n = u8(d, pos);
    // With 2048-byte blocks, a zero at 2000 moves pos to (0 + 1) * 2048 = 2048.
    if (n == 0) {
      // Records never straddle blocks: the rest of this block is padding.
      pos = (pos / block + 1) * block;
      continue;
    }
    const size_t rec = pos;
    pos += n;
    // A record too short for a name, or one running past the data, ends the listing; entries
    // already read are kept.
    if (n < 34 || pos > d.size()) break;
    const size_t name_len = u8(d, rec + 32);
    std::string_view name = d.substr(rec + 33, std::min<size_t>(name_len, n - 33));
    if (name.size() == 1 && (name[0] == '\0' || name[0] == '\1')) continue;  // "." and ".."
    std::string text = lossy_utf8(name);
    // "EBOOT.BIN;1" becomes "EBOOT.BIN", and "README.;1" becomes "README".
    text = text.substr(0, text.find(';'));
    while (!text.empty() && text.back() == '.') text.pop_back();
    out.push_back(IsoEntry{std::move(text), le32(d, rec + 2), le32(d, rec + 10),
                           (u8(d, rec + 25) & 2) != 0});
  }
  return out;
}

// The pointer refers into entries, so it is valid only while that vector lives unchanged.
const IsoEntry* iso_find(const std::vector<IsoEntry>& entries, std::string_view name) {
  for (const auto& e : entries)
    if (ascii_iequal(e.name, name)) return &e;
  return nullptr;
}

// A file larger than max_bytes is cut to its first max_bytes, not refused.
std::optional<std::string> iso_read(const ByteSource& source, uint32_t block, const IsoEntry& file,
                                    size_t max_bytes) {
  return source.read_exact_at(uint64_t{file.extent} * block,
                              std::min<size_t>(file.size, max_bytes));
}

}  // namespace tor::formats
