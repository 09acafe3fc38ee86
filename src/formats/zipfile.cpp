/*
 * Builds zip archives and reads them back under size limits. walk does the reading: it finds the
 * end record, follows the central directory record by record, and hands each entry to `visit` once
 * its size and CRC match. It gets its bytes through a fetch callback, so the archive need not be
 * in memory; parse runs the same walk over a buffer. Sizes, method, time and CRC come from the
 * central directory, while the local header serves to locate the data.
 */
#include "formats/zipfile.hpp"

#include <libdeflate.h>

#include <cstring>
#include <memory>

#include "common/text.hpp"
#include "common/time.hpp"
#include "formats/bytes.hpp"
#include "formats/zipfile_records.hpp"

namespace tor::formats::zipfile {

using namespace bytes;

namespace {

// Sizes of the fixed parts; names and extra fields follow them and vary in length.
constexpr size_t kLocalHeader = 30;
constexpr size_t kCentralHeader = 46;
constexpr uint64_t kSlack = 1u << 20;  // room for headers and names above max_total

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Compares against the remaining room first, because the sum itself could wrap.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

uint32_t crc32(std::string_view data) { return libdeflate_crc32(0, data.data(), data.size()); }

DosTime dos_from_unix(uint64_t secs) {
  CivilTime t = civil_from_unix(secs);
  // DOS dates begin in 1980, so earlier times become 1980-01-01 00:00: 0x0021 is day 1 + month 1 *
  // 32 + year 0 * 512.
  if (t.year < 1980) return {0, 0x0021};
  // The year field has 7 bits, and 1980 + 127 = 2107. Only the year is clamped; month, day and
  // time stay.
  const int64_t year = t.year > 2107 ? 2107 : t.year;
  // Seconds are stored halved, so an odd second is lost. 13:45:31 becomes 15 + 45 * 32 + 13 * 2048
  // = 28079.
  return {static_cast<uint16_t>(t.second / 2 + t.minute * 32 + t.hour * 2048),
          static_cast<uint16_t>(t.day + t.month * 32 + (year - 1980) * 512)};
}

uint64_t unix_from_dos(uint16_t time, uint16_t date) {
  // Four bits can hold 0 and 13 to 15, which are no months, so they are clamped into 1 to 12.
  unsigned month = (date >> 5) & 15;
  month = month == 0 ? 1 : month > 12 ? 12 : month;
  unsigned day = date & 31;
  if (day == 0) day = 1;
  const int64_t year = 1980 + (date >> 9);
  // unix_from_civil counts days linearly, so a day past the month's end rolls into the next.
  const int64_t secs =
      unix_from_civil(year, month, day, time >> 11, (time >> 5) & 63, 2 * (time & 31));
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

Result<std::string> build(const std::vector<Entry>& entries) {
  Writer w;
  for (const Entry& e : entries) w.add(e.name, e.data, e.mtime);
  return w.finish_in_memory();
}

Result<void> walk(uint64_t len, const Fetch& fetch, const ZipLimits& limits, std::string_view path,
            const Wanted& wanted, const Visit& visit) {
  const std::string p(path);
  auto damaged_archive = [&] { return err(p + ": not a zip file (or a damaged one)"); };
  if (len > max_archive_bytes(limits)) return err(p + ": too large for a save archive");

  // The end record sits in the last 22 + 65535 (comment) bytes.
  const uint64_t hi = len >= kEndRecord ? len - kEndRecord : 0;
  const uint64_t lo = len >= kEndRecord + 65535 ? len - kEndRecord - 65535 : 0;
  uint64_t end_at = UINT64_MAX;
  uint16_t count = 0;
  uint32_t central_at = 0;
  {
    auto tail = fetch(lo, static_cast<size_t>(len - lo));
    if (!tail) return tail.failure();
    const std::string_view z = *tail;
    // Goes from hi down to lo inclusive, so the signature nearest the end wins. The test comes
    // before the decrement; with lo at 0, an unsigned `at >= lo` would never be false.
    for (uint64_t at = hi + 1; at-- > lo;) {
      if (at + 4 <= len && le32(z, at - lo) == kEndSig) {
        end_at = at;
        break;
      }
    }
    // Also makes sure the whole end record lies inside the tail before its fields are read.
    if (end_at == UINT64_MAX || end_at + kEndRecord > len) return damaged_archive();
    count = le16(z, end_at - lo + 10);
    central_at = le32(z, end_at - lo + 16);
  }
  // All-ones fields are how ZIP64 marks values that are stored elsewhere.
  if (count == 0xFFFF || central_at == 0xFFFFFFFF)
    return err(p + ": ZIP64 archives are not supported");
  if (count > limits.max_files) return err(p + ": too many files (" + std::to_string(count) + ")");

  std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(
      libdeflate_alloc_decompressor());
  if (!inflater) return err(p + ": out of memory for the decompressor");

  uint64_t total = 0;
  uint64_t pos = central_at;
  for (unsigned i = 0; i < count; ++i) {
    if (pos + kCentralHeader > len) return damaged_archive();
    auto head = fetch(pos, kCentralHeader);
    if (!head) return head.failure();
    std::string_view z = *head;
    if (le32(z, 0) != kCentralSig) return damaged_archive();
    const uint16_t flags = le16(z, 8);
    const uint16_t method = le16(z, 10);
    const uint16_t time = le16(z, 12);
    const uint16_t date = le16(z, 14);
    const uint32_t crc = le32(z, 16);
    const uint32_t stored = le32(z, 20);
    const uint32_t size = le32(z, 24);
    const uint64_t name_len = le16(z, 28);
    // A record is followed by its name, extra field and comment. With an 8-byte name and nothing
    // else, the next one starts 54 bytes on.
    const uint64_t next = pos + kCentralHeader + name_len + le16(z, 30) + le16(z, 32);
    const uint64_t local_at = le32(z, 42);
    if (next > len) return damaged_archive();

    auto raw_name = fetch(pos + kCentralHeader, static_cast<size_t>(name_len));
    if (!raw_name) return raw_name.failure();
    std::string name = lossy_utf8(*raw_name);
    // Gives the folder check below and `wanted` a single separator to deal with.
    for (char& c : name)
      if (c == '\\') c = '/';
    // Has to move on before the `continue` statements below, or a skipped entry would be read
    // again.
    pos = next;
    // Folder entries add nothing to the total, though they do count towards max_files.
    if (!name.empty() && name.back() == '/') continue;

    if (flags & 1) return err(name + ": encrypted archives are not supported");
    if (stored == 0xFFFFFFFF || size == 0xFFFFFFFF)
      return err(p + ": ZIP64 archives are not supported");
    if (size > limits.max_file_size) return err(name + ": too large for a save file");
    // Entries that `wanted` turns down later are included, so the limit applies to the archive as
    // a whole.
    total += size;
    if (total > limits.max_total) return err(p + ": too large for a save archive");

    if (local_at + kLocalHeader > len) return damaged_archive();
    auto local = fetch(local_at, kLocalHeader);
    if (!local) return local.failure();
    if (le32(*local, 0) != kLocalSig) return damaged_archive();
    // Uses the local header's own lengths, since its extra field may differ from the central one.
    const uint64_t data_at = local_at + kLocalHeader + le16(*local, 26) + le16(*local, 28);
    if (data_at + stored > len) return damaged_archive();
    // Comes before the method check, so an unsupported method matters only for entries that are
    // wanted.
    if (wanted && !wanted(name)) continue;
    if (method != 0 && method != 8)
      return err(name + ": compression method " + std::to_string(method) + " is not supported");
    auto fetched = fetch(data_at, stored);
    if (!fetched) return fetched.failure();
    const std::string_view packed = *fetched;

    Entry e;
    e.name = std::move(name);
    bool size_ok = true;
    if (method == 0) {
      // A stored size that differs from the declared size is damage; no need to copy it first.
      size_ok = stored == size;
      if (size_ok) {
        reserve_large(e.data, packed.size());
        e.data.assign(packed);
      }
    } else {
      // One byte of room past the declared size tells "inflates to more" apart from "exactly".
      reserve_large(e.data, uint64_t{size} + 1);
      e.data.resize(uint64_t{size} + 1);
      size_t produced = 0;
      // For a declared size of 100 the buffer is 101: output of 99 or 101 bytes shows up in
      // `produced`, and 102 or more reports insufficient space.
      auto r = libdeflate_deflate_decompress(inflater.get(), packed.data(), packed.size(),
                                             e.data.data(), e.data.size(), &produced);
      if (r == LIBDEFLATE_INSUFFICIENT_SPACE) {
        size_ok = false;
      } else if (r != LIBDEFLATE_SUCCESS) {
        return err(e.name + ": invalid deflate data");
      } else {
        size_ok = produced == size;
        e.data.resize(produced);
      }
    }
    if (!size_ok || crc32(e.data) != crc) return err(e.name + ": damaged (size or CRC mismatch)");
    e.mtime = unix_from_dos(time, date);
    // A failing visitor stops the walk, but entries before it have already been delivered.
    if (auto v = visit(std::move(e)); !v) return v;
  }
  return {};
}

Result<std::vector<Entry>> parse(std::string_view z, const ZipLimits& limits,
                                 std::string_view path) {
  std::vector<Entry> out;
  // Returns a view without copying. walk checks each range against the length first, which matters
  // because substr throws when `at` is past the end.
  auto fetch = [&](uint64_t at, size_t n) -> Result<std::string_view> { return z.substr(at, n); };
  auto keep = [&](Entry&& e) -> Result<void> {
    out.push_back(std::move(e));
    return {};
  };
  if (auto w = walk(z.size(), fetch, limits, path, nullptr, keep); !w) return w.failure();
  return out;
}

uint64_t max_archive_bytes(const ZipLimits& limits) {
  return saturating_add(limits.max_total, kSlack);
}

std::filesystem::path partial_path(const std::filesystem::path& dest) {
  std::filesystem::path tmp = dest;
  // Only the last extension is replaced: "save.zip" becomes "save.zip.partial" in the same folder.
  tmp.replace_extension("zip.partial");
  return tmp;
}

}  // namespace tor::formats::zipfile
