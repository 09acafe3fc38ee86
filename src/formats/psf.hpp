#pragma once
// PARAM.SFO (PSF): the PlayStation 3 parameter file found on discs and in every save slot.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tor::formats {

// Value format codes as stored in the file.
inline constexpr uint16_t kPsfUtf8 = 0x0004;      // UTF-8 without a terminating NUL
inline constexpr uint16_t kPsfUtf8Nul = 0x0204;   // UTF-8 with a terminating NUL
inline constexpr uint16_t kPsfInt32 = 0x0404;     // unsigned 32-bit little-endian

// At most this many index entries are read; a larger count in the header is not an error.
inline constexpr size_t kPsfMaxEntries = 512;
// Largest file the writer produces. Real files are a few KiB; the bound keeps a reserved length
// taken from a damaged file (up to 4 GiB) from turning into a huge allocation.
inline constexpr size_t kPsfMaxWrite = 16u << 20;

struct PsfEntry {
  std::string key;       // lossy UTF-8
  std::string data;      // the stored value bytes, exactly as found
  uint32_t max_len = 0;  // room reserved in the data table, never below data.size() once read
  uint16_t fmt = kPsfUtf8Nul;

  // Display text: an int32 value in decimal, anything else as lossy UTF-8 without trailing NULs.
  std::string as_string() const;
  // Replaces the value by the text (cut to whole characters within max_len - 1 bytes) and a NUL.
  void set_str(std::string_view text);
};

// Entries in file order, or nothing when the bytes are not a usable PARAM.SFO.
std::optional<std::vector<PsfEntry>> psf_parse(std::string_view bytes);

// Key to display text, ordered by key; a later duplicate key wins. Nothing when it does not parse.
std::optional<std::map<std::string, std::string>> psf_map(std::string_view bytes);

// A complete PARAM.SFO holding the entries sorted by key. Fails only when the keys do not fit the
// 16-bit key offsets or the file would exceed kPsfMaxWrite.
Result<std::string> psf_write(const std::vector<PsfEntry>& entries);

// Reads and maps a PARAM.SFO file; nothing when it cannot be read or does not parse. (File access;
// defined with the other file wrappers in io.cpp.)
std::optional<std::map<std::string, std::string>> read_sfo(const std::filesystem::path& path);

}  // namespace tor::formats
