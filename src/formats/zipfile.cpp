#include "formats/zipfile.hpp"

#include <libdeflate.h>

#include <cstring>
#include <memory>

#include "common/text.hpp"
#include "common/time.hpp"
#include "formats/bytes.hpp"

namespace tor::formats::zipfile {

using namespace bytes;

namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kVersionMadeBy = 0x0314;  // Unix, 2.0
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint32_t kRegularFile0644 = 0x81A40000;
constexpr size_t kLocalHeader = 30;
constexpr size_t kCentralHeader = 46;
constexpr size_t kEndRecord = 22;
constexpr uint64_t kSlack = 1u << 20;  // room for headers and names above max_total
constexpr int kLevel = 6;

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

uint32_t crc32(std::string_view data) { return libdeflate_crc32(0, data.data(), data.size()); }

DosTime dos_from_unix(uint64_t secs) {
  CivilTime t = civil_from_unix(secs);
  if (t.year < 1980) return {0, 0x0021};
  const int64_t year = t.year > 2107 ? 2107 : t.year;
  return {static_cast<uint16_t>(t.second / 2 + t.minute * 32 + t.hour * 2048),
          static_cast<uint16_t>(t.day + t.month * 32 + (year - 1980) * 512)};
}

uint64_t unix_from_dos(uint16_t time, uint16_t date) {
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
  std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
      libdeflate_alloc_compressor(kLevel));
  if (!compressor) return err("archive: out of memory for the compressor");

  uint64_t expected = kEndRecord;
  for (const auto& e : entries)
    expected += kLocalHeader + kCentralHeader + 2 * e.name.size() + e.data.size();
  std::string out, central;
  if (expected < (uint64_t{1} << 32)) reserve_large(out, expected);

  for (const Entry& e : entries) {
    if (e.name.size() >= 65536) return err(e.name + ": name too long");
    const uint32_t crc = crc32(e.data);
    const uint64_t size = e.data.size();
    const size_t header_at = out.size();
    const size_t data_at = header_at + kLocalHeader + e.name.size();

    // Compress straight into the archive; a result that is not strictly smaller than the data
    // (including any empty file) does not fit and is stored instead.
    size_t stored = 0;
    uint16_t method = 0;
    if (size > 1) {
      out.resize(data_at + size - 1);
      stored = libdeflate_deflate_compress(compressor.get(), e.data.data(), size,
                                           out.data() + data_at, size - 1);
    }
    if (stored > 0) {
      method = 8;
    } else {
      stored = size;
    }
    if (header_at + stored + 4096 > 0xFFFFFFFFull || size >= (uint64_t{1} << 32))
      return err("archive too large");
    out.resize(data_at + stored);
    if (method == 0) std::memcpy(out.data() + data_at, e.data.data(), size);

    const DosTime dos = dos_from_unix(e.mtime);
    char* h = out.data() + header_at;
    set_le32(h + 0, kLocalSig);
    set_le16(h + 4, kVersionNeeded);
    set_le16(h + 6, kFlagUtf8);
    set_le16(h + 8, method);
    set_le16(h + 10, dos.time);
    set_le16(h + 12, dos.date);
    set_le32(h + 14, crc);
    set_le32(h + 18, static_cast<uint32_t>(stored));
    set_le32(h + 22, static_cast<uint32_t>(size));
    set_le16(h + 26, static_cast<uint16_t>(e.name.size()));
    set_le16(h + 28, 0);
    std::memcpy(h + kLocalHeader, e.name.data(), e.name.size());

    put_le32(central, kCentralSig);
    put_le16(central, kVersionMadeBy);
    put_le16(central, kVersionNeeded);
    put_le16(central, kFlagUtf8);
    put_le16(central, method);
    put_le16(central, dos.time);
    put_le16(central, dos.date);
    put_le32(central, crc);
    put_le32(central, static_cast<uint32_t>(stored));
    put_le32(central, static_cast<uint32_t>(size));
    put_le16(central, static_cast<uint16_t>(e.name.size()));
    put_le16(central, 0);  // extra
    put_le16(central, 0);  // comment
    put_le16(central, 0);  // disk
    put_le16(central, 0);  // internal attributes
    put_le32(central, kRegularFile0644);
    put_le32(central, static_cast<uint32_t>(header_at));
    central += e.name;
  }
  if (entries.size() >= 65536) return err("too many files");
  // Long names can make the central directory itself push offsets past 32 bits.
  if (out.size() + central.size() + kEndRecord > 0xFFFFFFFFull) return err("archive too large");

  const uint32_t central_at = static_cast<uint32_t>(out.size());
  const uint16_t count = static_cast<uint16_t>(entries.size());
  out += central;
  put_le32(out, kEndSig);
  put_le16(out, 0);
  put_le16(out, 0);
  put_le16(out, count);
  put_le16(out, count);
  put_le32(out, static_cast<uint32_t>(central.size()));
  put_le32(out, central_at);
  put_le16(out, 0);
  return out;
}

Result<std::vector<Entry>> parse(std::string_view z, const ZipLimits& limits,
                                 std::string_view path) {
  const std::string p(path);
  auto damaged_archive = [&] { return err(p + ": not a zip file (or a damaged one)"); };
  const uint64_t len = z.size();
  if (len > saturating_add(limits.max_total, kSlack)) return err(p + ": too large for a save archive");

  // The end record sits in the last 22 + 65535 (comment) bytes.
  const uint64_t hi = len >= kEndRecord ? len - kEndRecord : 0;
  const uint64_t lo = len >= kEndRecord + 65535 ? len - kEndRecord - 65535 : 0;
  uint64_t end_at = UINT64_MAX;
  for (uint64_t at = hi + 1; at-- > lo;) {
    if (at + 4 <= len && le32(z, at) == kEndSig) {
      end_at = at;
      break;
    }
  }
  if (end_at == UINT64_MAX || end_at + kEndRecord > len) return damaged_archive();

  const uint16_t count = le16(z, end_at + 10);
  const uint32_t central_at = le32(z, end_at + 16);
  if (count == 0xFFFF || central_at == 0xFFFFFFFF)
    return err(p + ": ZIP64 archives are not supported");
  if (count > limits.max_files) return err(p + ": too many files (" + std::to_string(count) + ")");

  std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(
      libdeflate_alloc_decompressor());
  if (!inflater) return err(p + ": out of memory for the decompressor");

  std::vector<Entry> out;
  out.reserve(count);
  uint64_t total = 0;
  uint64_t pos = central_at;
  for (unsigned i = 0; i < count; ++i) {
    if (pos + kCentralHeader > len || le32(z, pos) != kCentralSig) return damaged_archive();
    const uint16_t flags = le16(z, pos + 8);
    const uint16_t method = le16(z, pos + 10);
    const uint16_t time = le16(z, pos + 12);
    const uint16_t date = le16(z, pos + 14);
    const uint32_t crc = le32(z, pos + 16);
    const uint32_t stored = le32(z, pos + 20);
    const uint32_t size = le32(z, pos + 24);
    const uint64_t name_len = le16(z, pos + 28);
    const uint64_t next = pos + kCentralHeader + name_len + le16(z, pos + 30) + le16(z, pos + 32);
    const uint64_t local_at = le32(z, pos + 42);
    if (next > len) return damaged_archive();

    std::string name = lossy_utf8(z.substr(pos + kCentralHeader, name_len));
    for (char& c : name)
      if (c == '\\') c = '/';
    pos = next;
    if (!name.empty() && name.back() == '/') continue;

    if (flags & 1) return err(name + ": encrypted archives are not supported");
    if (stored == 0xFFFFFFFF || size == 0xFFFFFFFF)
      return err(p + ": ZIP64 archives are not supported");
    if (size > limits.max_file_size) return err(name + ": too large for a save file");
    total += size;
    if (total > limits.max_total) return err(p + ": too large for a save archive");

    if (local_at + kLocalHeader > len || le32(z, local_at) != kLocalSig) return damaged_archive();
    const uint64_t data_at =
        local_at + kLocalHeader + le16(z, local_at + 26) + le16(z, local_at + 28);
    if (data_at + stored > len) return damaged_archive();
    const std::string_view packed = z.substr(data_at, stored);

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
    } else if (method == 8) {
      // One byte of room past the declared size tells "inflates to more" apart from "exactly".
      reserve_large(e.data, uint64_t{size} + 1);
      e.data.resize(uint64_t{size} + 1);
      size_t produced = 0;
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
    } else {
      return err(e.name + ": compression method " + std::to_string(method) + " is not supported");
    }
    if (!size_ok || crc32(e.data) != crc) return err(e.name + ": damaged (size or CRC mismatch)");
    e.mtime = unix_from_dos(time, date);
    out.push_back(std::move(e));
  }
  return out;
}

std::filesystem::path partial_path(const std::filesystem::path& dest) {
  std::filesystem::path tmp = dest;
  tmp.replace_extension("zip.partial");
  return tmp;
}

}  // namespace tor::formats::zipfile
