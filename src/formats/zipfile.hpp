#pragma once
// The ZIP subset the launcher writes (save archives, report packs) and the bounded, strict reader
// for archives the user picks. The codec works on whole archives in memory; Writer, for_each_entry,
// read and write stream them to and from files, so an archive of any size costs a bounded amount
// of memory (Writer: a few files or blocks in flight; the reader: one file).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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

// The one set of limits for save archives: what the import reads and what the export agrees to
// write, so an exported archive always imports.
inline constexpr ZipLimits kSaveImportLimits{4096, 64ull << 20, 256ull << 20};

// The largest archive file read under these limits: the files' total and 1 MiB of room for the
// headers and the central directory.
uint64_t max_archive_bytes(const ZipLimits& limits);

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

// Bytes [at, at + len) of an archive of known length, which the caller has checked lie inside it;
// the view stays valid until the next call. An error text when they cannot be read.
using Fetch = std::function<Result<std::string_view>(uint64_t at, size_t len)>;
// Which files to unpack: the others are checked as far as the central directory goes, not
// inflated, and not handed on.
using Wanted = std::function<bool(std::string_view name)>;
// Takes one file of the archive; an error ends the walk with that error.
using Visit = std::function<Result<void>(Entry&& entry)>;

// The one walk behind parse and read: every check, limit and error of parse, in the same order,
// with each wanted file handed to `visit` as soon as it is unpacked and verified.
Result<void> walk(uint64_t length, const Fetch& fetch, const ZipLimits& limits, std::string_view path,
            const Wanted& wanted, const Visit& visit);

// A file's contents handed over a piece at a time, for files too large to hold whole (or made
// on the fly, such as a log with the home folder hidden).
class Source {
 public:
  virtual ~Source() = default;
  // Up to n bytes into `to`, fewer only at the end; 0 at the end; an error text when reading
  // failed.
  virtual Result<size_t> read(char* to, size_t n) = 0;
  // Back to the first byte: the contents are read again when compressing did not make them
  // smaller and they are stored instead.
  virtual Result<void> rewind() = 0;
};

// Builds an archive entry by entry, into memory or through a temporary file, keeping only the
// entries being compressed and the central directory. Errors of the archive's own rules ("name
// too long", "archive too large", "too many files") and of writing the temporary file are kept
// until finish, in the order the whole-archive build would meet them; only a source file that
// cannot be read ends the archive at once.
//
// Compression runs on several threads: small files are compressed whole, side by side; a large
// one is cut into blocks of 1 MiB, each compressed on its own (primed with the 32 KiB before it)
// and ended on a byte boundary, the last one closing the stream, so that joined in order they
// form one DEFLATE stream. Every block's bytes depend on its data alone, so the archive is the
// same byte for byte whatever the number of threads.
class Writer {
 public:
  // An archive assembled in memory; take it with finish_in_memory.
  Writer();
  // An archive written to partial_path(dest) and moved onto dest by finish. The temporary file is
  // removed unless finish succeeded.
  explicit Writer(std::filesystem::path dest);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // How many threads compress (before the first add; the default is one per core, at most four;
  // 1 compresses on the calling thread). The archive's bytes do not depend on it.
  void set_threads(unsigned threads);

  void add(std::string_view name, std::string_view data, uint64_t mtime);
  // A file read from disk: small files are compressed whole, large ones in blocks. A read failure
  // gives "{file}: {system error}" and leaves the archive as it was before the call. A file of
  // 4 GiB or more, which this format cannot describe, fails the archive with
  // "{name}: too large for a ZIP archive (4 GiB or more)".
  Result<void> add_file(std::string_view name, const std::filesystem::path& file, uint64_t mtime);
  // Contents of any length from a source, compressed in blocks as they are read; the source's
  // error leaves the archive as it was before the call.
  Result<void> add_source(std::string_view name, Source& source, uint64_t mtime);
  // The central directory and end record; then the rename onto dest.
  Result<void> finish();
  Result<std::string> finish_in_memory();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The temporary sibling an archive is written to before it is renamed into place.
std::filesystem::path partial_path(const std::filesystem::path& dest);

// The entries through a Writer into partial_path(dest), then renamed onto dest. The temporary file
// is removed whenever the write or the rename fails. (zipfile_io.cpp)
Result<void> write(const std::filesystem::path& dest, const std::vector<Entry>& entries);

// Refuses a file above limits.max_total + 1 MiB before reading anything, then walks it, reading
// the central directory and one file at a time. (zipfile_io.cpp)
Result<void> for_each_entry(const std::filesystem::path& path, const ZipLimits& limits,
                      const Wanted& wanted, const Visit& visit);
// Every file of the archive, as parse gives them.
Result<std::vector<Entry>> read(const std::filesystem::path& path, const ZipLimits& limits);

}  // namespace tor::formats::zipfile
