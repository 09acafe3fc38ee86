#include "report/archive.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/text.hpp"
#include "formats/frame.hpp"
#include "formats/zipfile.hpp"
#include "platform/files.hpp"
#include "report/reports.hpp"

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

// One archive entry from one file; nothing when the file cannot be read.
std::optional<formats::zipfile::Entry> entry_for(const std::string& rel, const fs::path& full,
                                                 std::string_view home) {
  auto data = platform::read_file(full);
  if (!data) return std::nullopt;
  formats::zipfile::Entry e{rel, std::move(*data), platform::mtime(full)};
  if (rel.ends_with(".ppm") || rel.ends_with(".pgm")) {
    // A frame that fails the checks is kept as it is: still useful to whoever reads the report.
    if (auto png = formats::ppm_to_png(e.data)) {
      e.data = std::move(*png);
      e.name.replace(e.name.size() - 4, 4, ".png");
    }
  } else if (text_file(rel)) {
    if (!valid_utf8(e.data)) e.data = lossy_utf8(e.data);
    e.data = hide_home(std::move(e.data), home);
  }
  return e;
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

Result<uint64_t> pack(const fs::path& folder, const fs::path& archive, std::string_view home) {
  std::vector<std::pair<std::string, fs::path>> todo;
  for (auto& f : files(folder))
    if (!left_out(f.first)) todo.push_back(std::move(f));

  // Frame conversion dominates; the files are independent, so spread them over the cores. They
  // are converted a few at a time and written out in order, so packing holds a handful of files,
  // never the whole report.
  const size_t workers =
      std::min<size_t>(todo.size(), std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8));
  const size_t batch = std::max<size_t>(1, 2 * workers);
  formats::zipfile::Writer zip(archive);
  size_t packed = 0;
  for (size_t from = 0; from < todo.size(); from += batch) {
    const size_t to = std::min(todo.size(), from + batch);
    std::vector<std::optional<formats::zipfile::Entry>> done(to - from);
    std::atomic<size_t> next{from};
    auto work = [&] {
      for (size_t i; (i = next.fetch_add(1)) < to;)
        done[i - from] = entry_for(todo[i].first, todo[i].second, home);
    };
    std::vector<std::thread> threads;
    for (size_t t = 1; t < std::min(workers, to - from); ++t) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();
    for (auto& e : done)
      if (e) {
        zip.add(e->name, e->data, e->mtime);
        ++packed;
      }
  }
  if (packed == 0) return err(path_text(folder) + ": nothing to pack");
  if (auto w = zip.finish(); !w) return Error{w.error()};
  struct stat st;
  if (::stat(archive.c_str(), &st) != 0) return err(path_error(archive, errno));
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace tor::report
