// The streaming side of the ZIP code: the entry-by-entry writer (into memory or through a
// temporary file) and the reader that walks an archive on disk with positioned reads.
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/text.hpp"
#include "formats/bytes.hpp"
#include "formats/zipfile.hpp"
#include "formats/zipfile_records.hpp"

namespace tor::formats::zipfile {

using namespace bytes;

namespace {

constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kVersionMadeBy = 0x0314;  // Unix, 2.0
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint32_t kRegularFile0644 = 0x81A40000;
constexpr int kLevel = 6;
constexpr uint64_t kMaxArchive = 0xFFFFFFFFull;
// Files up to this size are compressed in one go (the fastest compressor, which needs the whole
// file); larger ones go through a streaming compressor a piece at a time.
constexpr uint64_t kWholeFile = 8u << 20;
constexpr size_t kPiece = 1u << 20;
// Written bytes are gathered up to this much before they go to the file.
constexpr size_t kFlushAt = 1u << 20;

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

struct Record {
  uint16_t method = 0;
  DosTime dos;
  uint32_t crc = 0;
  uint64_t stored = 0, size = 0, offset = 0;
};

std::string local_header(std::string_view name, const Record& r) {
  std::string h;
  h.reserve(30 + name.size());
  put_le32(h, kLocalSig);
  put_le16(h, kVersionNeeded);
  put_le16(h, kFlagUtf8);
  put_le16(h, r.method);
  put_le16(h, r.dos.time);
  put_le16(h, r.dos.date);
  put_le32(h, r.crc);
  put_le32(h, static_cast<uint32_t>(r.stored));
  put_le32(h, static_cast<uint32_t>(r.size));
  put_le16(h, static_cast<uint16_t>(name.size()));
  put_le16(h, 0);  // extra
  h += name;
  return h;
}

void put_central(std::string& c, std::string_view name, const Record& r) {
  put_le32(c, kCentralSig);
  put_le16(c, kVersionMadeBy);
  put_le16(c, kVersionNeeded);
  put_le16(c, kFlagUtf8);
  put_le16(c, r.method);
  put_le16(c, r.dos.time);
  put_le16(c, r.dos.date);
  put_le32(c, r.crc);
  put_le32(c, static_cast<uint32_t>(r.stored));
  put_le32(c, static_cast<uint32_t>(r.size));
  put_le16(c, static_cast<uint16_t>(name.size()));
  put_le16(c, 0);  // extra
  put_le16(c, 0);  // comment
  put_le16(c, 0);  // disk
  put_le16(c, 0);  // internal attributes
  put_le32(c, kRegularFile0644);
  put_le32(c, static_cast<uint32_t>(r.offset));
  c += name;
}

// Closes the descriptor on every return path.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads up to n bytes (fewer only at the end of the file); -1 with errno set on failure.
ssize_t read_some(int fd, char* to, size_t n) {
  size_t have = 0;
  while (have < n) {
    ssize_t r = ::read(fd, to + have, n - have);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    have += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(have);
}

}  // namespace

struct Writer::State {
  bool to_file = false;
  std::filesystem::path dest, tmp;
  int fd = -1;
  bool opened = false;    // creating the temporary file was tried
  bool finished = false;  // renamed into place
  int io_error = 0;       // the first errno of writing the temporary file
  std::optional<std::string> problem;  // the first breach of the archive's own rules
  uint64_t offset = 0;    // archive bytes so far
  std::string out;        // in memory: the archive; to a file: bytes not yet written
  uint64_t out_at = 0;    // archive offset of out[0]
  std::string central;
  uint64_t count = 0;
  std::string packed, in;  // reused between entries
  std::unique_ptr<libdeflate_compressor, CompressorFree> compressor;

  void write_through(std::string_view b) {
    if (!opened) {
      opened = true;
      fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) io_error = errno;
    }
    while (io_error == 0 && !b.empty()) {
      ssize_t n = ::write(fd, b.data(), b.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        io_error = errno;
        break;
      }
      b.remove_prefix(static_cast<size_t>(n));
    }
  }
  void flush() {
    if (!to_file) return;
    write_through(out);
    out_at += out.size();
    out.clear();
  }
  void emit(std::string_view b) {
    offset += b.size();
    if (to_file && out.size() + b.size() > kFlushAt) {
      flush();
      if (b.size() >= kFlushAt) {
        write_through(b);
        out_at += b.size();
        return;
      }
    }
    out.append(b);
  }
  // Rewrites bytes already emitted (a header whose sizes were not known yet).
  void patch(uint64_t at, std::string_view b) {
    if (at >= out_at) {
      std::memcpy(out.data() + (at - out_at), b.data(), b.size());
      return;
    }
    flush();
    if (io_error == 0 && ::pwrite(fd, b.data(), b.size(), static_cast<off_t>(at)) !=
                             static_cast<ssize_t>(b.size()))
      io_error = errno ? errno : EIO;
  }
  // Drops everything from archive offset `at` on.
  void rewind(uint64_t at) {
    if (at >= out_at) {
      out.resize(at - out_at);
    } else {
      out.clear();
      out_at = at;
      if (io_error == 0 &&
          (::ftruncate(fd, static_cast<off_t>(at)) != 0 || ::lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0))
        io_error = errno;
    }
    offset = at;
  }

  // The checks every entry passes before anything of it is written.
  bool name_ok(std::string_view name) {
    if (problem) return false;
    if (name.size() >= 65536) {
      problem = std::string(name) + ": name too long";
      return false;
    }
    return true;
  }
  bool fits(const Record& r) {
    if (r.offset + r.stored + 4096 > kMaxArchive || r.size >= (uint64_t{1} << 32)) {
      problem = "archive too large";
      return false;
    }
    return true;
  }

  void add(std::string_view name, std::string_view data, uint64_t mtime) {
    if (!name_ok(name)) return;
    if (!compressor) {
      compressor.reset(libdeflate_alloc_compressor(kLevel));
      if (!compressor) {
        problem = "archive: out of memory for the compressor";
        return;
      }
    }
    Record r{0, dos_from_unix(mtime), crc32(data), 0, data.size(), offset};
    // A compressed form that is not strictly smaller than the data (including any empty file)
    // does not fit in size - 1 bytes and is stored instead.
    if (r.size > 1) {
      packed.resize(r.size - 1);
      r.stored = libdeflate_deflate_compress(compressor.get(), data.data(), r.size, packed.data(),
                                             r.size - 1);
    }
    if (r.stored > 0) {
      r.method = 8;
    } else {
      r.stored = r.size;
    }
    if (!fits(r)) return;
    emit(local_header(name, r));
    emit(r.method == 8 ? std::string_view(packed).substr(0, r.stored) : data);
    put_central(central, name, r);
    ++count;
  }

  // A large file: deflated a piece at a time straight into the archive, then its header patched.
  // When that turns out no smaller, the file is read again and stored.
  Status add_streamed(std::string_view name, const std::filesystem::path& file, int fd,
                      uint64_t mtime) {
    Record r{8, dos_from_unix(mtime), 0, 0, 0, offset};
    emit(local_header(name, r));
    const uint64_t data_at = offset;
    z_stream zs{};
    if (deflateInit2(&zs, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      problem = "archive: out of memory for the compressor";
      rewind(r.offset);
      return {};
    }
    in.resize(kPiece);
    packed.resize(kPiece);
    for (;;) {
      ssize_t n = read_some(fd, in.data(), kPiece);
      if (n < 0) {
        const int e = errno;
        deflateEnd(&zs);
        rewind(r.offset);
        return err(path_error(file, e));
      }
      r.crc = libdeflate_crc32(r.crc, in.data(), static_cast<size_t>(n));
      r.size += static_cast<uint64_t>(n);
      zs.next_in = reinterpret_cast<Bytef*>(in.data());
      zs.avail_in = static_cast<uInt>(n);
      const int flush_mode = n == 0 ? Z_FINISH : Z_NO_FLUSH;
      int rc;
      do {
        zs.next_out = reinterpret_cast<Bytef*>(packed.data());
        zs.avail_out = static_cast<uInt>(packed.size());
        rc = deflate(&zs, flush_mode);
        const size_t made = packed.size() - zs.avail_out;
        emit(std::string_view(packed.data(), made));
        r.stored += made;
      } while (zs.avail_out == 0 || (flush_mode == Z_FINISH && rc == Z_OK));
      if (n == 0) break;
    }
    deflateEnd(&zs);

    if (r.size <= 1 || r.stored >= r.size) {
      rewind(data_at);
      r = Record{0, r.dos, 0, 0, 0, r.offset};
      if (::lseek(fd, 0, SEEK_SET) < 0) return unread(file, r.offset);
      for (;;) {
        ssize_t n = read_some(fd, in.data(), kPiece);
        if (n < 0) return unread(file, r.offset);
        if (n == 0) break;
        r.crc = libdeflate_crc32(r.crc, in.data(), static_cast<size_t>(n));
        r.size += static_cast<uint64_t>(n);
        emit(std::string_view(in.data(), static_cast<size_t>(n)));
      }
      r.stored = r.size;
    }
    if (!fits(r)) {
      rewind(r.offset);
      return {};
    }
    patch(r.offset, local_header(name, r));
    put_central(central, name, r);
    ++count;
    return {};
  }

  // A source file that failed part-way: its bytes so far are taken back out of the archive.
  Status unread(const std::filesystem::path& file, uint64_t entry_at) {
    const int e = errno;
    rewind(entry_at);
    return err(path_error(file, e));
  }

  // The central directory and end record; the first error of the archive's rules, if any.
  Status close_archive() {
    if (problem) return err(*problem);
    if (count >= 65536) return err("too many files");
    // Long names can make the central directory itself push offsets past 32 bits.
    if (offset + central.size() + kEndRecord > kMaxArchive) return err("archive too large");
    std::string end;
    put_le32(end, kEndSig);
    put_le16(end, 0);
    put_le16(end, 0);
    put_le16(end, static_cast<uint16_t>(count));
    put_le16(end, static_cast<uint16_t>(count));
    put_le32(end, static_cast<uint32_t>(central.size()));
    put_le32(end, static_cast<uint32_t>(offset));
    put_le16(end, 0);
    emit(central);
    emit(end);
    std::string().swap(central);
    return {};
  }

  void drop_temporary() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (opened) ::unlink(tmp.c_str());
  }
};

Writer::Writer() : s_(std::make_unique<State>()) {}

Writer::Writer(std::filesystem::path dest) : s_(std::make_unique<State>()) {
  s_->to_file = true;
  s_->tmp = partial_path(dest);
  s_->dest = std::move(dest);
}

Writer::~Writer() {
  if (s_->to_file && !s_->finished) s_->drop_temporary();
}

void Writer::add(std::string_view name, std::string_view data, uint64_t mtime) {
  s_->add(name, data, mtime);
}

Status Writer::add_file(std::string_view name, const std::filesystem::path& file,
                        uint64_t mtime) {
  State& s = *s_;
  Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return err(path_error(file, errno));
  struct stat st;
  const uint64_t hint = ::fstat(f.fd, &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
  if (!s.name_ok(name)) {
    // The archive has already failed; a file that cannot be read still says so first.
    s.in.resize(kPiece);
    for (ssize_t n; (n = read_some(f.fd, s.in.data(), kPiece)) != 0;)
      if (n < 0) return err(path_error(file, errno));
    return {};
  }
  if (hint > kWholeFile) return s.add_streamed(name, file, f.fd, mtime);
  s.in.resize(std::max<uint64_t>(hint + 1, kPiece));
  size_t have = 0;
  for (;;) {
    // The file may have grown since fstat: read to its real end.
    if (have == s.in.size()) s.in.resize(have * 2);
    ssize_t n = read_some(f.fd, s.in.data() + have, s.in.size() - have);
    if (n < 0) return err(path_error(file, errno));
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  s.add(name, std::string_view(s.in.data(), have), mtime);
  return {};
}

Status Writer::finish() {
  State& s = *s_;
  auto closed = s.close_archive();
  if (!closed) {
    s.drop_temporary();
    return closed;
  }
  s.flush();
  if (s.fd >= 0 && s.io_error == 0 && ::close(s.fd) != 0) s.io_error = errno;
  else if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  // A half-written archive is of no use to anyone: never leave it behind.
  if (s.io_error != 0) {
    const int e = s.io_error;
    s.drop_temporary();
    return err(path_error(s.tmp, e));
  }
  if (::rename(s.tmp.c_str(), s.dest.c_str()) != 0) {
    const int e = errno;
    s.drop_temporary();
    return err(path_error(s.dest, e));
  }
  s.finished = true;
  return {};
}

Result<std::string> Writer::finish_in_memory() {
  if (auto closed = s_->close_archive(); !closed) return Error{closed.error()};
  return std::move(s_->out);
}

Status write(const std::filesystem::path& dest, const std::vector<Entry>& entries) {
  Writer w(dest);
  for (const Entry& e : entries) w.add(e.name, e.data, e.mtime);
  return w.finish();
}

Status for_each_entry(const std::filesystem::path& path, const ZipLimits& limits,
                      const Wanted& wanted, const Visit& visit) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return err(path_error(path, errno));
  struct stat st;
  if (::fstat(f.fd, &st) != 0) return err(path_error(path, errno));
  if (S_ISDIR(st.st_mode)) return err(path_error(path, EISDIR));
  const uint64_t len = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (len > max_archive_bytes(limits))
    return err(path_text(path) + ": too large for a save archive");

  std::string buf;
  auto fetch = [&](uint64_t at, size_t n) -> Result<std::string_view> {
    if (buf.size() < n) {
      reserve_large(buf, n);
      buf.resize(n);
    }
    size_t have = 0;
    while (have < n) {
      ssize_t r = ::pread(f.fd, buf.data() + have, n - have, static_cast<off_t>(at + have));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return err(path_error(path, errno));
      // The file shrank under us: what it claimed to hold is not there.
      if (r == 0) return err(path_text(path) + ": not a zip file (or a damaged one)");
      have += static_cast<size_t>(r);
    }
    return std::string_view(buf.data(), n);
  };
  return walk(len, fetch, limits, path_text(path), wanted, visit);
}

Result<std::vector<Entry>> read(const std::filesystem::path& path, const ZipLimits& limits) {
  std::vector<Entry> out;
  auto keep = [&](Entry&& e) -> Status {
    out.push_back(std::move(e));
    return {};
  };
  if (auto w = for_each_entry(path, limits, nullptr, keep); !w) return Error{w.error()};
  return out;
}

}  // namespace tor::formats::zipfile
