#include "report/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "common/text.hpp"
#include "formats/frame.hpp"
#include "formats/zipfile.hpp"
#include "platform/files.hpp"
#include "report/reports.hpp"
#include "report/summarise.hpp"

namespace tor::report {

namespace fs = std::filesystem;

namespace {

bool text_file(std::string_view name) {
  for (std::string_view ext : {".log", ".txt", ".md", ".json", ".tsv", ".ips"})
    if (name.ends_with(ext)) return true;
  return false;
}

bool left_out(std::string_view rel) {
  std::string_view name = rel.substr(rel.rfind('/') + 1);
  return name == ".dump-now" || name.ends_with(".zip") || name.ends_with(".partial");
}

// Files up to this size are read whole (frames to convert, text to clean); larger ones stream
// through the archive a block at a time, so a report costs the same memory whatever its size.
constexpr uint64_t kWholeText = 8u << 20;
// A frame above this (more than a 1080p picture) is kept as it is rather than converted whole.
constexpr uint64_t kWholeFrame = 8u << 20;
// The archive cannot describe a file of this size or more.
constexpr uint64_t kZipFileLimit = uint64_t{1} << 32;

bool frame_file(std::string_view name) { return name.ends_with(".ppm") || name.ends_with(".pgm"); }

std::string clean_text(std::string bytes) { return lossy_utf8_owned(std::move(bytes)); }

// A text file as the archive holds it, read a piece at a time: invalid UTF-8 replaced as
// lossy_utf8 replaces it and the home folder hidden as hide_home hides it, with the same bytes
// as converting the whole file at once.
class CleanText : public formats::zipfile::Source {
 public:
  CleanText(const fs::path& file, std::string_view home) : file_(file), home_(home) {}
  ~CleanText() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Result<void> open() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return file_error(file_, errno);
    raw_.clear();
    text_.clear();
    ready_.clear();
    given_ = 0;
    at_end_ = false;
    return {};
  }

  Result<size_t> read(char* to, size_t n) override {
    while (ready_.size() - given_ < n && !at_end_)
      if (auto m = more(); !m) return m.failure();
    n = std::min(n, ready_.size() - given_);
    std::memcpy(to, ready_.data() + given_, n);
    given_ += n;
    return n;
  }
  Result<void> rewind() override { return open(); }

 private:
  static constexpr size_t kPiece = 256u << 10;

  // Reads one piece and moves what is certain of it on to ready_.
  Result<void> more() {
    ready_.erase(0, given_);
    given_ = 0;
    const size_t had = raw_.size();
    raw_.resize(had + kPiece);
    ssize_t got;
    do got = ::read(fd_, raw_.data() + had, kPiece);
    while (got < 0 && errno == EINTR);
    if (got < 0) return file_error(file_, errno);
    raw_.resize(had + static_cast<size_t>(got));
    at_end_ = got == 0;
    // A byte that is not a continuation byte always starts a new sequence (or a replaced one),
    // and so does any byte more than three past the last such byte: cutting there decodes every
    // earlier byte as the whole file would. The rest waits for the next piece.
    size_t cut = raw_.size();
    if (!at_end_) {
      size_t lead = raw_.size();
      for (size_t k = raw_.size(); k-- > 0 && raw_.size() - k <= 4;)
        if ((static_cast<unsigned char>(raw_[k]) & 0xC0) != 0x80) {
          lead = k;
          break;
        }
      if (lead < raw_.size()) cut = lead;
    }
    append_lossy_utf8(text_, std::string_view(raw_).substr(0, cut));
    raw_.erase(0, cut);
    // The home folder, as hide_home replaces it: every match that lies wholly in the text so far
    // is found; what is left after the last one is certain but for a tail shorter than a match,
    // which may be the start of one and waits for the next piece.
    size_t from = 0;
    if (home_.size() > 1) {
      for (size_t at; (at = text_.find(home_, from)) != std::string::npos; from = at + home_.size()) {
        ready_.append(text_, from, at - from);
        ready_ += '~';
      }
    }
    size_t keep = 0;
    if (!at_end_ && home_.size() > 1) keep = std::min(text_.size() - from, home_.size() - 1);
    ready_.append(text_, from, text_.size() - from - keep);
    text_.erase(0, text_.size() - keep);
    return {};
  }

  const fs::path& file_;
  std::string home_;
  int fd_ = -1;
  std::string raw_;    // bytes read, not yet decoded
  std::string text_;   // decoded, not yet checked for the home folder
  std::string ready_;  // final bytes
  size_t given_ = 0;   // of ready_, handed out already
  bool at_end_ = false;
};

// A frame read whole and converted to PNG, when it is small enough and passes the checks.
std::optional<formats::zipfile::Entry> frame_entry(const std::string& rel, const fs::path& full) {
  struct stat st;
  if (::stat(full.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) > kWholeFrame)
    return std::nullopt;
  auto data = platform::read_file(full);
  if (!data) return std::nullopt;
  auto png = formats::ppm_to_png(*data);
  if (!png) return std::nullopt;
  return formats::zipfile::Entry{rel.substr(0, rel.size() - 4) + ".png", std::move(*png),
                                 platform::mtime(full)};
}

}  // namespace

std::string hide_home(std::string text, std::string_view home) {
  if (home.size() <= 1) return text;
  size_t at = text.find(home);
  if (at == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (; at != std::string::npos; at = text.find(home, from)) {
    out.append(text, from, at - from);
    out += '~';
    from = at + home.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

std::optional<fs::path> find_crash_report(const fs::path& folder,
                                          const std::vector<std::string>& prefixes,
                                          uint64_t earliest) {
  std::optional<fs::path> best;
  uint64_t best_time = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!(name.ends_with(".ips") || name.ends_with(".crash"))) continue;
    bool named = std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) {
      return name.size() > p.size() && name.starts_with(p) &&
             (name[p.size()] == '-' || name[p.size()] == '_');
    });
    if (!named || !platform::is_file(it->path())) continue;
    uint64_t t = platform::mtime(it->path());
    if (t == 0 || t < earliest) continue;
    if (!best || t > best_time) {
      best = it->path();
      best_time = t;
    }
  }
  return best;
}

namespace {

// One file of the report into the archive, as it ships: frames as PNG, text cleaned with the home
// folder hidden, anything else as it is. False when it was left out.
bool add_to(formats::zipfile::Writer& zip, const std::string& rel, const fs::path& full,
            std::string_view home) {
  if (frame_file(rel)) {
    // A frame that fails the checks is kept as it is: still useful to whoever reads the report.
    if (auto e = frame_entry(rel, full)) {
      zip.add(e->name, e->data, e->mtime);
      return true;
    }
  } else if (text_file(rel)) {
    struct stat st;
    if (::stat(full.c_str(), &st) != 0) return false;
    // Too large for the archive whatever cleaning would make of it: the writer refuses it as
    // it is, before a byte is read, instead of after cleaning and compressing 4 GiB.
    if (static_cast<uint64_t>(st.st_size) >= kZipFileLimit)
      return static_cast<bool>(zip.add_file(rel, full, platform::mtime(full)));
    if (static_cast<uint64_t>(st.st_size) <= kWholeText) {
      auto data = platform::read_file(full);
      if (!data) return false;
      zip.add(rel, hide_home(clean_text(std::move(*data)), home), platform::mtime(full));
      return true;
    }
    CleanText text(full, home);
    if (!text.open()) return false;
    // A file that fails part-way is left out, as one that cannot be opened is.
    return static_cast<bool>(zip.add_source(rel, text, platform::mtime(full)));
  }
  return static_cast<bool>(zip.add_file(rel, full, platform::mtime(full)));
}

constexpr std::string_view kAnalysis[] = {"triage.json", "triage.md"};

bool analysis_file(std::string_view rel) {
  return std::find(std::begin(kAnalysis), std::end(kAnalysis), rel) != std::end(kAnalysis);
}

// Modified later, to the nanosecond: a log written within the second after its analysis is newer.
bool newer(const struct stat& a, const struct stat& b) {
#ifdef __APPLE__
  const struct timespec &ta = a.st_mtimespec, &tb = b.st_mtimespec;
#else
  const struct timespec &ta = a.st_mtim, &tb = b.st_mtim;
#endif
  if (ta.tv_sec != tb.tv_sec) return ta.tv_sec > tb.tv_sec;
  return ta.tv_nsec > tb.tv_nsec;
}

Result<uint64_t> pack_folder(const fs::path& folder, const fs::path& archive, std::string_view home,
                             bool with_analysis) {
  std::vector<std::pair<std::string, fs::path>> todo;
  for (auto& f : files(folder))
    if (!left_out(f.first) && !(with_analysis && analysis_file(f.first))) todo.push_back(std::move(f));

  // The analysis is brought up to date on a thread of its own while the rest is packed, and goes
  // in last; it is only read again when the log has changed since it was written.
  std::thread analyst;
  struct Joined {
    std::thread& t;
    ~Joined() {
      if (t.joinable()) t.join();
    }
  } joined{analyst};  // on every way out
  if (with_analysis && analysis_stale(folder))
    analyst = std::thread([folder] { (void)summarise(folder); });

  // One file at a time goes into the archive, whole when small and a block at a time when large;
  // the archive's threads compress while the next file is read.
  formats::zipfile::Writer zip(archive);
  size_t packed = 0;
  for (const auto& [rel, full] : todo)
    if (add_to(zip, rel, full, home)) ++packed;
  if (analyst.joinable()) analyst.join();
  if (with_analysis)
    for (std::string_view name : kAnalysis)
      if (platform::is_file(folder / name) && add_to(zip, std::string(name), folder / name, home))
        ++packed;
  if (packed == 0)
    return err(Code::nothing_to_pack, path_text(folder) + ": nothing to pack",
               {{"path", path_text(folder)}});
  if (auto w = zip.finish(); !w) return w.failure();
  struct stat st;
  if (::stat(archive.c_str(), &st) != 0) return file_error(archive, errno);
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace

bool analysis_stale(const fs::path& folder) {
  struct stat log;
  if (::stat((folder / "game.log").c_str(), &log) != 0) return false;  // nothing to analyse
  for (std::string_view name : kAnalysis) {
    struct stat a;
    if (::stat((folder / name).c_str(), &a) != 0 || !newer(a, log)) return true;
  }
  return false;
}

Result<uint64_t> pack(const fs::path& folder, const fs::path& archive, std::string_view home) {
  return pack_folder(folder, archive, home, false);
}

Result<uint64_t> pack_with_analysis(const fs::path& folder, const fs::path& archive,
                                    std::string_view home) {
  return pack_folder(folder, archive, home, true);
}

}  // namespace tor::report
