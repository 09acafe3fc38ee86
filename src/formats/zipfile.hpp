#pragma once
// The ZIP subset the launcher writes (save archives, report packs) and the bounded, strict reader
// for archives the user picks. The codec works on whole archives in memory; read and write add the
// file handling around it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tor::formats::zipfile {

struct Entry {
  std::string name;   // components separated by "/"
  std::string data;   // uncompressed contents
  uint64_t mtime = 0; // seconds since 1970-01-01 UTC
};

// Bounds for reading an archive chosen by the user. Input is refused above max_total + 1 MiB;
// no file inflates to more than max_file_size + 1 bytes.
struct ZipLimits {
  uint64_t max_files = 0;
  uint64_t max_file_size = 0;
  uint64_t max_total = 0;
};

inline constexpr ZipLimits kSaveImportLimits{4096, 64ull << 20, 256ull << 20};

// CRC-32 of the ZIP/ISO 3309 kind over the bytes (also Steam's shortcut ids).
uint32_t crc32(std::string_view data);

struct DosTime {
  uint16_t time = 0;
  uint16_t date = 0;
};

// UTC civil time as DOS fields; before 1980 is 1980-01-01 00:00:00, after 2107 keeps 2107.
DosTime dos_from_unix(uint64_t secs);
// Seconds since 1970 of DOS fields read as UTC (0 for anything before 1970).
uint64_t unix_from_dos(uint16_t time, uint16_t date);

// The archive's bytes: raw DEFLATE level 6 where that is smaller, else stored.
// Errors: "{name}: name too long", "archive too large", "too many files".
Result<std::string> build(const std::vector<Entry>& entries);

// The files of an archive held in memory, in central-directory order, directories left out.
// `path` names the archive in error texts.
Result<std::vector<Entry>> parse(std::string_view archive, const ZipLimits& limits,
                                 std::string_view path);

// The temporary sibling an archive is written to before it is renamed into place.
std::filesystem::path partial_path(const std::filesystem::path& dest);

// build, then write through partial_path(dest) and rename onto dest. The temporary file is removed
// whenever the write or the rename fails. (io.cpp)
Status write(const std::filesystem::path& dest, const std::vector<Entry>& entries);

// Reads the file (refusing it above limits.max_total + 1 MiB before reading) and parses it. (io.cpp)
Result<std::vector<Entry>> read(const std::filesystem::path& path, const ZipLimits& limits);

}  // namespace tor::formats::zipfile
