#pragma once
// Disc structures read without mounting anything: PS3_DISC.SFB and an ISO 9660 directory reader
// over a random-access byte source (an image file of tens of GiB, or memory in tests).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tor::formats {

// The TITLE_ID value of a PS3_DISC.SFB (trimmed), or nothing when the bytes carry none.
std::optional<std::string> sfb_title_id(std::string_view bytes);

// Random-access bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Exactly `len` bytes at `offset`, or nothing when the source is shorter or the read fails.
  virtual std::optional<std::string> read_exact_at(uint64_t offset, size_t len) const = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::optional<std::string> read_exact_at(uint64_t offset, size_t len) const override;

 private:
  std::string_view bytes_;
};

// An open file read with pread; the descriptor is closed with the object. (Defined in io.cpp.)
class FileSource final : public ByteSource {
 public:
  // The system's error text when the file cannot be opened for reading.
  static Result<FileSource> open(const std::filesystem::path& path);
  FileSource(FileSource&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileSource& operator=(FileSource&&) = delete;
  FileSource(const FileSource&) = delete;
  ~FileSource() override;
  std::optional<std::string> read_exact_at(uint64_t offset, size_t len) const override;

 private:
  explicit FileSource(int fd) : fd_(fd) {}
  int fd_;
};

// The same as source.read_exact_at, for callers that prefer a free function.
inline std::optional<std::string> read_exact_at(const ByteSource& source, uint64_t offset,
                                                size_t len) {
  return source.read_exact_at(offset, len);
}

struct IsoEntry {
  std::string name;  // without the ";1" version suffix and trailing dots
  uint32_t extent = 0;
  uint32_t size = 0;
  bool is_folder = false;
};

// What the primary volume descriptor tells: the block size and the root directory.
struct IsoVolume {
  uint32_t block = 2048;
  uint32_t root_extent = 0;
  uint32_t root_size = 0;
};

inline constexpr uint64_t kIsoDescriptorAt = 0x8000;
inline constexpr size_t kIsoMaxDirectory = 1u << 20;

// Nothing when the 2048 bytes at 0x8000 cannot be read or are not a primary volume descriptor.
std::optional<IsoVolume> iso_volume(const ByteSource& source);

// The records of one directory (at most its first MiB); empty when it cannot be read.
std::vector<IsoEntry> iso_dir(const ByteSource& source, uint32_t block, uint32_t extent,
                              uint32_t length);

// The first entry named `name` ignoring ASCII case, or null.
const IsoEntry* iso_find(const std::vector<IsoEntry>& entries, std::string_view name);

// The first min(size, max_bytes) bytes of a file entry; nothing when the read fails.
std::optional<std::string> iso_read(const ByteSource& source, uint32_t block, const IsoEntry& file,
                                    size_t max_bytes);

}  // namespace tor::formats
