// The streaming side of the ZIP code: the entry-by-entry writer (into memory or through a
// temporary file, compressing on several threads) and the reader that walks an archive on disk
// with positioned reads.
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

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
constexpr uint64_t kMaxEntry = uint64_t{1} << 32;
// Files up to this size are compressed whole (the fastest compressor, which needs the whole
// file); larger ones are compressed in blocks of kBlock, each primed with the kWindow bytes
// before it.
constexpr uint64_t kWholeFile = 8u << 20;
constexpr size_t kBlock = 1u << 20;
constexpr size_t kWindow = 32u << 10;
constexpr size_t kPiece = 1u << 20;
// Written bytes are gathered up to this much before they go to the file.
constexpr size_t kFlushAt = 1u << 20;
// Memory for compression in flight (input and output of the files or blocks handed to the
// threads and not yet written): the calling thread waits for the oldest before going over it.
constexpr size_t kInFlight = 32u << 20;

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

// An open file as a source; errors name the file.
class FileSource : public Source {
 public:
  FileSource(int fd, const std::filesystem::path& file) : fd_(fd), file_(file) {}
  Result<size_t> read(char* to, size_t n) override {
    ssize_t got = read_some(fd_, to, n);
    if (got < 0) return file_error(file_, errno);
    return static_cast<size_t>(got);
  }
  Result<void> rewind() override {
    if (::lseek(fd_, 0, SEEK_SET) < 0) return file_error(file_, errno);
    return {};
  }

 private:
  int fd_;
  const std::filesystem::path& file_;
};

// Fills `block` with up to n bytes from the source (fewer only at its end).
Result<void> read_block(Source& src, std::string& block, size_t n) {
  block.resize(n);
  size_t have = 0;
  while (have < n) {
    auto got = src.read(block.data() + have, n - have);
    if (!got) return got.failure();
    if (*got == 0) break;
    have += *got;
  }
  block.resize(have);
  return {};
}

// One piece of compression work: a whole file, or one block of a file compressed in blocks.
struct Job {
  enum Kind { whole, block, last_block } kind = whole;
  std::string in;    // the data; a whole file keeps it only when it is stored
  std::string dict;  // blocks: the bytes before this block, at most kWindow
  std::string out;   // the compressed bytes; empty for a whole file that is stored
  size_t in_size = 0;
  uint32_t crc = 0;
  bool compress = true;  // false: nothing to do (the entry will be refused)
  bool failed = false;   // out of memory in the compressor
  bool done = false;
  // Whole files: the entry.
  std::string name;
  DosTime dos;
  size_t charge = 0;  // memory counted against kInFlight
};

// A thread's compressors, made on first use.
struct Compressors {
  std::unique_ptr<libdeflate_compressor, CompressorFree> whole;
  z_stream zs{};
  bool zs_ready = false;
  ~Compressors() {
    if (zs_ready) deflateEnd(&zs);
  }

  void run(Job& j) {
    j.in_size = j.in.size();
    j.crc = libdeflate_crc32(0, j.in.data(), j.in.size());
    if (!j.compress) return;
    if (j.kind == Job::whole) {
      if (!whole) whole.reset(libdeflate_alloc_compressor(kLevel));
      if (!whole) {
        j.failed = true;
        return;
      }
      // A compressed form that is not strictly smaller than the data (including any empty file)
      // does not fit in size - 1 bytes and is stored instead.
      if (j.in_size > 1) {
        j.out.resize(j.in_size - 1);
        j.out.resize(libdeflate_deflate_compress(whole.get(), j.in.data(), j.in_size,
                                                 j.out.data(), j.out.size()));
      }
      if (!j.out.empty()) std::string().swap(j.in);
      return;
    }
    if (!zs_ready) {
      if (deflateInit2(&zs, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        j.failed = true;
        return;
      }
      zs_ready = true;
    } else {
      deflateReset(&zs);
    }
    if (!j.dict.empty())
      deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(j.dict.data()),
                           static_cast<uInt>(j.dict.size()));
    // A block that is not the last ends with an empty stored block (a sync flush): the stream
    // stays open and the next block starts on a byte boundary.
    const int mode = j.kind == Job::last_block ? Z_FINISH : Z_SYNC_FLUSH;
    zs.next_in = reinterpret_cast<Bytef*>(j.in.data());
    zs.avail_in = static_cast<uInt>(j.in.size());
    j.out.resize(deflateBound(&zs, static_cast<uLong>(j.in.size())) + 64);
    size_t made = 0;
    for (;;) {
      zs.next_out = reinterpret_cast<Bytef*>(j.out.data() + made);
      zs.avail_out = static_cast<uInt>(j.out.size() - made);
      const int rc = deflate(&zs, mode);
      made = j.out.size() - zs.avail_out;
      if (rc == Z_STREAM_END || (mode == Z_SYNC_FLUSH && zs.avail_out > 0)) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        j.failed = true;
        return;
      }
      j.out.resize(j.out.size() * 2);
    }
    j.out.resize(made);
    std::string().swap(j.in);
    std::string().swap(j.dict);
  }
};

// The compressing threads. Jobs are owned by the writer, which waits for each before it drops it.
class Pool {
 public:
  explicit Pool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }
  ~Pool() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    work_cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void submit(Job* j) {
    {
      std::lock_guard lock(m_);
      queue_.push_back(j);
    }
    work_cv_.notify_one();
  }
  void wait(const Job* j) {
    std::unique_lock lock(m_);
    done_cv_.wait(lock, [&] { return j->done; });
  }

 private:
  void work() {
    Compressors c;
    std::unique_lock lock(m_);
    for (;;) {
      work_cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      Job* j = queue_.front();
      queue_.pop_front();
      lock.unlock();
      c.run(*j);
      lock.lock();
      j->done = true;
      done_cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<Job*> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

unsigned default_threads() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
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
  std::string in;  // reused between entries

  unsigned threads = default_threads();
  Compressors inline_compressors;  // one thread: the work is done here
  // Jobs in archive order; written out from the front as they are done.
  std::deque<std::unique_ptr<Job>> pending;
  size_t in_flight = 0;
  Record blocks;  // the entry being compressed in blocks
  // Declared last, so it is stopped and joined before the jobs it may be working on go.
  std::unique_ptr<Pool> pool;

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
    if (r.offset + r.stored + 4096 > kMaxArchive || r.size >= kMaxEntry) {
      problem = "archive too large";
      return false;
    }
    return true;
  }
  void too_big(std::string_view name) {
    if (!problem) problem = std::string(name) + ": too large for a ZIP archive (4 GiB or more)";
  }

  // Hands a job over (or does it here with one thread), first writing out the oldest ones while
  // the memory in flight would go over its bound.
  void submit(std::unique_ptr<Job> j) {
    j->charge = j->in.size() * 2 + j->dict.size();
    while (!pending.empty() && in_flight + j->charge > kInFlight) retire();
    in_flight += j->charge;
    Job* raw = j.get();
    pending.push_back(std::move(j));
    if (threads <= 1) {
      inline_compressors.run(*raw);
      raw->done = true;
    } else {
      if (!pool) pool = std::make_unique<Pool>(threads);
      pool->submit(raw);
    }
  }

  // Writes out the oldest job once it is done.
  void retire() {
    std::unique_ptr<Job> j = std::move(pending.front());
    pending.pop_front();
    if (pool) pool->wait(j.get());
    in_flight -= j->charge;
    if (j->failed && !problem) problem = "archive: out of memory for the compressor";
    if (j->kind != Job::whole) {
      blocks.crc = static_cast<uint32_t>(
          crc32_combine(blocks.crc, j->crc, static_cast<z_off_t>(j->in_size)));
      blocks.size += j->in_size;
      blocks.stored += j->out.size();
      emit(j->out);
      return;
    }
    if (!name_ok(j->name)) return;
    Record r{0, j->dos, j->crc, 0, j->in_size, offset};
    if (!j->out.empty()) {
      r.method = 8;
      r.stored = j->out.size();
    } else {
      r.stored = r.size;
    }
    if (!fits(r)) return;
    emit(local_header(j->name, r));
    emit(r.method == 8 ? std::string_view(j->out) : std::string_view(j->in));
    put_central(central, j->name, r);
    ++count;
  }
  void drain() {
    while (!pending.empty()) retire();
  }

  void add_whole(std::string_view name, std::string data, uint64_t mtime) {
    auto j = std::make_unique<Job>();
    j->kind = Job::whole;
    j->name = name;
    j->dos = dos_from_unix(mtime);
    // Nothing to compress for an entry that will be refused; it still takes its place in line
    // so that the first error is the one the archive's order meets first.
    j->compress = !problem && name.size() < 65536;
    if (j->compress) j->in = std::move(data);
    submit(std::move(j));
  }

  // Contents compressed in blocks straight into the archive, then the header patched. When that
  // turns out no smaller, the source is read again and stored.
  Result<void> add_blocks(std::string_view name, Source& src, uint64_t mtime) {
    drain();
    if (!name_ok(name)) return read_through(src);
    Record& r = blocks;
    r = Record{8, dos_from_unix(mtime), 0, 0, 0, offset};
    const uint64_t entry_at = offset;
    emit(local_header(name, r));
    const uint64_t data_at = offset;
    auto fail = [&](Result<void> s) {
      drain();
      rewind(entry_at);
      return s;
    };
    std::string block, next, dict;
    uint64_t total = 0;
    if (auto b = read_block(src, block, kBlock); !b) return fail(b);
    for (;;) {
      total += block.size();
      if (total >= kMaxEntry) {
        too_big(name);
        return fail({});
      }
      next.clear();
      if (block.size() == kBlock)
        if (auto b = read_block(src, next, kBlock); !b) return fail(b);
      auto j = std::make_unique<Job>();
      j->kind = next.empty() ? Job::last_block : Job::block;
      j->dict = dict;
      // The next block's window: the last kWindow bytes of everything so far.
      if (block.size() >= kWindow) {
        dict.assign(block, block.size() - kWindow, kWindow);
      } else {
        dict += block;
        if (dict.size() > kWindow) dict.erase(0, dict.size() - kWindow);
      }
      j->in = std::move(block);
      const bool last = j->kind == Job::last_block;
      submit(std::move(j));
      if (last) break;
      block = std::move(next);
      next = std::string();
    }
    drain();
    if (problem) {
      rewind(entry_at);
      return {};
    }

    if (r.size <= 1 || r.stored >= r.size) {
      rewind(data_at);
      r = Record{0, r.dos, 0, 0, 0, entry_at};
      if (auto w = src.rewind(); !w) return fail(w);
      in.resize(kPiece);
      for (;;) {
        auto got = src.read(in.data(), kPiece);
        if (!got) return fail(got.failure());
        if (*got == 0) break;
        r.crc = libdeflate_crc32(r.crc, in.data(), *got);
        r.size += *got;
        emit(std::string_view(in.data(), *got));
      }
      r.stored = r.size;
    }
    if (!fits(r)) {
      rewind(entry_at);
      return {};
    }
    patch(entry_at, local_header(name, r));
    put_central(central, name, r);
    ++count;
    return {};
  }

  // The archive has already failed: a source that cannot be read still says so.
  Result<void> read_through(Source& src) {
    in.resize(kPiece);
    for (;;) {
      auto got = src.read(in.data(), kPiece);
      if (!got) return got.failure();
      if (*got == 0) return {};
    }
  }

  // The central directory and end record; the first error of the archive's rules, if any.
  Result<void> close_archive() {
    drain();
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
  s_->pool.reset();
  if (s_->to_file && !s_->finished) s_->drop_temporary();
}

void Writer::set_threads(unsigned threads) { s_->threads = std::max(1u, threads); }

void Writer::add(std::string_view name, std::string_view data, uint64_t mtime) {
  if (data.size() > kWholeFile) {
    struct View : Source {
      std::string_view rest, all;
      Result<size_t> read(char* to, size_t n) override {
        n = std::min(n, rest.size());
        std::memcpy(to, rest.data(), n);
        rest.remove_prefix(n);
        return n;
      }
      Result<void> rewind() override {
        rest = all;
        return {};
      }
    } view;
    view.rest = view.all = data;
    (void)s_->add_blocks(name, view, mtime);
    return;
  }
  s_->add_whole(name, std::string(data), mtime);
}

Result<void> Writer::add_source(std::string_view name, Source& source, uint64_t mtime) {
  return s_->add_blocks(name, source, mtime);
}

Result<void> Writer::add_file(std::string_view name, const std::filesystem::path& file,
                        uint64_t mtime) {
  State& s = *s_;
  Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return file_error(file, errno);
  struct stat st;
  const uint64_t hint = ::fstat(f.fd, &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
  FileSource src(f.fd, file);
  if (hint >= kMaxEntry) {
    // Refused before a byte is read: a ZIP entry without the 64-bit extension cannot describe it.
    s.drain();
    if (s.name_ok(name)) s.too_big(name);
    return {};
  }
  if (hint > kWholeFile) return s.add_blocks(name, src, mtime);
  std::string data(std::max<uint64_t>(hint + 1, 4096), '\0');
  size_t have = 0;
  for (;;) {
    // The file may have grown since fstat: read to its real end.
    if (have == data.size()) {
      if (have > kWholeFile) {
        // It grew past the size kept whole: compress it in blocks from the start.
        if (auto w = src.rewind(); !w) return w;
        return s.add_blocks(name, src, mtime);
      }
      data.resize(have * 2);
    }
    ssize_t n = read_some(f.fd, data.data() + have, data.size() - have);
    if (n < 0) return file_error(file, errno);
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  data.resize(have);
  s.add_whole(name, std::move(data), mtime);
  return {};
}

Result<void> Writer::finish() {
  State& s = *s_;
  auto closed = s.close_archive();
  s.pool.reset();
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
    return file_error(s.tmp, e);
  }
  if (::rename(s.tmp.c_str(), s.dest.c_str()) != 0) {
    const int e = errno;
    s.drop_temporary();
    return file_error(s.dest, e);
  }
  s.finished = true;
  return {};
}

Result<std::string> Writer::finish_in_memory() {
  auto closed = s_->close_archive();
  s_->pool.reset();
  if (!closed) return closed.failure();
  return std::move(s_->out);
}

Result<void> write(const std::filesystem::path& dest, const std::vector<Entry>& entries) {
  Writer w(dest);
  for (const Entry& e : entries) w.add(e.name, e.data, e.mtime);
  return w.finish();
}

Result<void> for_each_entry(const std::filesystem::path& path, const ZipLimits& limits,
                      const Wanted& wanted, const Visit& visit) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return file_error(path, errno);
  struct stat st;
  if (::fstat(f.fd, &st) != 0) return file_error(path, errno);
  if (S_ISDIR(st.st_mode)) return file_error(path, EISDIR);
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
      if (r < 0) return file_error(path, errno);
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
  auto keep = [&](Entry&& e) -> Result<void> {
    out.push_back(std::move(e));
    return {};
  };
  if (auto w = for_each_entry(path, limits, nullptr, keep); !w) return w.failure();
  return out;
}

}  // namespace tor::formats::zipfile
