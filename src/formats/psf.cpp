/*
 * Reads and writes PARAM.SFO tables: a header, an index of fixed-size entries, a key table and a
 * data table. psf_parse turns the bytes into entries, refusing the whole input if an entry it
 * reads points outside it; psf_map flattens these to text through as_string. psf_write goes the
 * other way, sorting by key and building index, keys and data side by side so that their offsets
 * agree.
 */
#include "formats/psf.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "formats/bytes.hpp"

namespace tor::formats {

using namespace bytes;

namespace {

constexpr uint32_t kMagic = 0x46535000;  // "\0PSF"
constexpr uint32_t kVersion = 0x00000101;
constexpr size_t kHeader = 20;
constexpr size_t kIndexEntry = 16;

}  // namespace

std::string PsfEntry::as_string() const {
  // An integer entry with under 4 bytes falls through and is shown as text.
  if (fmt == kPsfInt32 && data.size() >= 4) return std::to_string(le32(data, 0));
  std::string text = lossy_utf8(data);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

void PsfEntry::set_str(std::string_view text) {
  // One byte is kept for the closing NUL. With max_len 4, "abé" is 4 bytes: the cut at 3 would
  // fall inside é, so it backs up to 2 and "ab" is stored.
  size_t room = max_len == 0 ? 0 : max_len - 1;
  size_t cut = std::min(text.size(), room);
  if (cut < text.size()) {
    // Never keep a partial character: back up over continuation bytes to the lead byte.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  }
  data.assign(text.substr(0, cut));
  data += '\0';
}

std::optional<std::vector<PsfEntry>> psf_parse(std::string_view b) {
  const uint64_t len = b.size();
  if (len < kHeader || le32(b, 0) != kMagic) return std::nullopt;
  const uint64_t key_start = le32(b, 8);
  const uint64_t data_start = le32(b, 12);
  const size_t count = std::min<size_t>(le32(b, 16), kPsfMaxEntries);

  std::vector<PsfEntry> out;
  // The count comes from the input, so the reservation is held to what the input has room for.
  out.reserve(std::min<size_t>(count, (len - kHeader) / kIndexEntry));
  for (size_t i = 0; i < count; ++i) {
    const uint64_t at = kHeader + kIndexEntry * i;
    if (at + kIndexEntry > len) return std::nullopt;
    // The sums are 64-bit, so two large 32-bit values can't wrap round and pass the checks below.
    const uint64_t key_pos = key_start + le16(b, at);
    const uint16_t fmt = le16(b, at + 2);
    const uint32_t data_len = le32(b, at + 4);
    const uint32_t data_max = le32(b, at + 8);
    const uint64_t data_pos = data_start + le32(b, at + 12);

    if (key_pos >= len) return std::nullopt;
    size_t nul = b.find('\0', key_pos);
    if (nul == std::string_view::npos) return std::nullopt;
    if (data_pos + data_len > len) return std::nullopt;

    PsfEntry e;
    e.key = lossy_utf8(b.substr(key_pos, nul - key_pos));
    e.data.assign(b.substr(data_pos, data_len));
    e.max_len = std::max(data_max, data_len);
    e.fmt = fmt;
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<std::map<std::string, std::string>> psf_map(std::string_view bytes) {
  auto entries = psf_parse(bytes);
  if (!entries) return std::nullopt;
  std::map<std::string, std::string> out;
  // With a repeated key the last entry wins.
  for (const auto& e : *entries) out[e.key] = e.as_string();
  return out;
}

Result<std::string> psf_write(const std::vector<PsfEntry>& entries) {
  // Pointers into entries, so sorting neither copies them nor changes the caller's order.
  std::vector<const PsfEntry*> sorted;
  sorted.reserve(entries.size());
  for (const auto& e : entries) sorted.push_back(&e);
  // std::string compares as unsigned bytes, shorter first on a common prefix.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const PsfEntry* a, const PsfEntry* b) { return a->key < b->key; });

  // Sizes first, so a damaged reservation is refused before anything is allocated.
  uint64_t keys_len = 0, data_len = 0;
  for (const PsfEntry* e : sorted) {
    // The length so far is this key's offset, which the index stores in 16 bits. Only the start
    // must fit; the last key may run past 65535.
    if (keys_len > 0xFFFF) return err("PARAM.SFO: the keys take more than 65535 bytes");
    keys_len += e->key.size() + 1;
    data_len += std::max<uint64_t>(e->max_len, e->data.size());
  }
  const uint64_t index_len = kIndexEntry * sorted.size();
  // Rounds up to a multiple of 4, for example 13 to 16, which keeps the data table's start
  // aligned.
  const uint64_t keys_padded = (keys_len + 3) & ~uint64_t{3};
  if (kHeader + index_len + keys_padded + data_len > kPsfMaxWrite)
    return err("PARAM.SFO: too large to write");

  std::string index, keys, data;
  index.reserve(index_len);
  keys.reserve(keys_padded);
  data.reserve(data_len);
  for (const PsfEntry* e : sorted) {
    const uint32_t size = static_cast<uint32_t>(e->data.size());
    const uint32_t room = std::max(e->max_len, size);
    // The sizes of keys and data before this entry is added are its offsets, so both are recorded
    // ahead of the appends below.
    put_le16(index, static_cast<uint16_t>(keys.size()));
    put_le16(index, e->fmt);
    put_le32(index, size);
    put_le32(index, room);
    put_le32(index, static_cast<uint32_t>(data.size()));
    keys += e->key;
    keys += '\0';
    data += e->data;
    data.append(room - size, '\0');
  }
  keys.resize(keys_padded, '\0');

  std::string out;
  out.reserve(kHeader + index.size() + keys.size() + data.size());
  put_le32(out, kMagic);
  put_le32(out, kVersion);
  put_le32(out, static_cast<uint32_t>(kHeader + index.size()));
  put_le32(out, static_cast<uint32_t>(kHeader + index.size() + keys.size()));
  put_le32(out, static_cast<uint32_t>(sorted.size()));
  out += index;
  out += keys;
  out += data;
  return out;
}

}  // namespace tor::formats
