/*
 * Keeps one folder per debug session under a reports root and derives what is known about a
 * session from the files in it. A session starts with a fresh folder from create(), whose path
 * env() turns into variables for the game. event() and capture() then append lines to events.tsv
 * and captures.txt, and info() reads both back. No state is held in memory between calls, so the
 * file names and line formats are the contract between the functions. Ids coming from outside are
 * turned into paths by by_id(), which delete_report() also goes through.
 */
#include "report/reports.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "report/event_index.hpp"
#include "settings/locations.hpp"

namespace tor::report {

namespace {

// Gives 0 for a missing path and for anything but a regular file, so callers can't tell a missing
// file from an empty one.
uint64_t regular_size(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

Result<void> write_all(const fs::path& p, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A write may take only part of the bytes, so the loop drops what was taken and goes on; an
    // interrupted call is repeated with the same rest.
    if (n < 0) {
      if (errno == EINTR) continue;
      return file_error_bare(p, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Appends to a file, creating it first; `head` goes in front when this call created it.
Result<void> append(const fs::path& p, std::string_view head, std::string_view bytes, bool path_errors) {
  std::string text;
  // O_EXCL lets exactly one caller create the file and so write the head; everyone else gets
  // EEXIST and appends.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    text.reserve(head.size() + bytes.size());
    text.append(head).append(bytes);
    // The view now points into text, which therefore has to live until write_all returns.
    bytes = text;
  } else if (errno == EEXIST) {
    fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  if (fd < 0) return path_errors ? file_error(p, errno) : file_error_bare(p, errno);
  auto w = write_all(p, fd, bytes);
  // A close error counts only when the writing succeeded, so the first error is the one reported.
  if (::close(fd) != 0 && w) return file_error_bare(p, errno);
  return w;
}

// Leaves out dots and slashes, so ".." or "a/b" is no id; the hyphen is needed for the "-2"
// suffixes create() adds.
bool ascii_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

std::optional<fs::file_time_type> modified(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  return t;
}

}  // namespace

fs::path reports_root(const platform::Host& host) {
  return settings::data_root(host) / "reports";
}

Result<fs::path> create(const fs::path& root, std::string_view name) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return file_error(root, ec);
  fs::path folder;
  for (int n = 1;; ++n) {
    folder = root / (n == 1 ? std::string(name) : std::string(name) + "-" + std::to_string(n));
    // mkdir itself decides which name is free, so two sessions never share a folder.
    if (::mkdir(folder.c_str(), 0777) == 0) break;
    if (errno != EEXIST) return file_error(folder, errno);
  }
  for (const char* sub : {"passes", "shots"}) {
    fs::create_directories(folder / sub, ec);
    if (ec) return file_error(folder / sub, ec);
  }
  return folder;
}

// frame.ppm and .dump-now are the same paths capture() copies from and creates, and info() looks
// for .dump-now and the passes folder, so a name changed here must change there too.
std::vector<std::pair<std::string, std::string>> env(const fs::path& folder) {
  return {
      {"PS3MORPH_METAL_FRAME_DUMP", path_text(folder / "frame.ppm")},
      {"RSX_ENGINE_PASS_DUMP", path_text(folder / "passes")},
      {"RSX_ENGINE_PASS_DUMP_TRIGGER", path_text(folder / ".dump-now")},
      {"RSX_ENGINE_PASS_DUMP_DRAWS", "1"},
      {"PS3MORPH_METAL_FPS", "1"},
      {"LV2_ERRDBG", "1"},
      {"PS3MORPH_HOST_STATS", "1"},
      {"PS3_VERBOSE", "1"},
  };
}

Result<void> event(const fs::path& folder, uint64_t unix_ms, std::string_view utc, std::string_view name,
             std::string_view detail) {
  // The size of the log at this moment ties the record to a place in it; it is 0 while there is no
  // game.log.
  std::string record = event_record(utc, unix_ms, regular_size(folder / "game.log"), name, detail);
  return append(folder / "events.tsv", kEventsHeader, record, true);
}

uint64_t count_captures(const fs::path& folder) {
  auto text = platform::read_file(folder / "captures.txt");
  if (!text) return 0;
  uint64_t n = 0;
  for (std::string_view rest = *text; !rest.empty();) {
    size_t nl = rest.find('\n');
    // Matches the start of the lines capture() writes; a last line without a line feed counts too.
    if (rest.starts_with("capture ")) ++n;
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  return n;
}

Result<uint64_t> capture(const fs::path& folder, std::string_view utc, uint64_t unix_ms) {
  // Numbers follow from the recorded lines: with two capture lines in the file, this one is 3.
  const uint64_t n = count_captures(folder) + 1;
  const fs::path trigger = folder / ".dump-now";
  // Has to be looked up before the open below, which creates the file and would make every request
  // look pending.
  const bool pending = platform::present(trigger);
  int fd = ::open(trigger.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return file_error(trigger, errno);
  ::close(fd);

  std::string shot = "-";
  std::error_code ec;
  // A failed copy, for instance before the first frame exists, doesn't fail the capture: shot
  // stays "-" and the line is still written.
  fs::copy_file(folder / "frame.ppm", folder / "shots" / ("shot" + std::to_string(n) + ".ppm"),
                fs::copy_options::overwrite_existing, ec);
  // In the archive the copy is a PNG, so that is the name the line gives it.
  if (!ec) shot = "shots/shot" + std::to_string(n) + ".png";

  std::string line = "capture " + std::to_string(n) + " at " + std::string(utc) +
                     " UTC (last whole frame: " + shot +
                     (pending ? "" : ", passes dumped from the next frame") + ")\n";
  if (auto w = append(folder / "captures.txt", "", line, false); !w) return w.failure();
  // The capture is taken; a lost event only leaves the index without it.
  (void)event(folder, unix_ms, utc, "capture",
              "n=" + std::to_string(n) + " shot=" + shot + " passes=" + (pending ? "0" : "1"));
  return n;
}

std::vector<std::pair<std::string, fs::path>> files(const fs::path& folder) {
  return platform::walk(folder);
}

std::vector<fs::path> list(const fs::path& root, size_t limit) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A root that can't be opened yields an empty list, not an error.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.empty() && name[0] >= '0' && name[0] <= '9' && platform::is_dir(it->path()))
      out.push_back(it->path());
  }
  // Names are start times, so the largest is the newest.
  std::sort(out.begin(), out.end(), std::greater<>());
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  // The bytes must be unsigned: as negative chars, those of UTF-8 sequences would pass the test
  // for control characters and be escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

Result<fs::path> by_id(const fs::path& root, std::string_view id) {
  // Only plain names: an id can never reach outside the reports folder.
  bool plain = !id.empty() && std::all_of(id.begin(), id.end(), ascii_id_char);
  if (plain && platform::is_dir(root / id)) return root / id;
  return err(Code::no_report, "no report " + debug_quote(lossy_utf8(id)));
}

Result<void> delete_report(const fs::path& root, std::string_view id) {
  auto folder = by_id(root, id);
  if (!folder) return folder.failure();
  std::error_code ec;
  // The result is ignored because a report may never have been packed.
  fs::remove(zip_path(*folder), ec);
  return platform::remove_tree(*folder);
}

// For reports/20250314-093005 this is reports/torvane2-report-20250314-093005.zip; being outside
// the folder, the archive isn't counted in the report's own bytes.
fs::path zip_path(const fs::path& folder) {
  return folder.parent_path() / ("torvane2-report-" + folder.filename().string() + ".zip");
}

// Never fails: whatever is missing or unreadable leaves its field at the default.
Info info(const fs::path& folder, bool live) {
  Info i;
  i.dir = folder;
  i.id = path_text(folder.filename());
  i.live = live;
  for (const auto& [rel, full] : files(folder)) {
    struct stat st;
    if (::stat(full.c_str(), &st) == 0 && st.st_size > 0)
      i.bytes += static_cast<uint64_t>(st.st_size);
    const fs::path r(rel);
    const auto ext = r.extension();
    // Counts passes/a.ppm and also x/passes/a.pgm, but not passes/passes.txt.
    if (r.has_parent_path() && r.parent_path().filename() == "passes" &&
        (ext == ".ppm" || ext == ".pgm"))
      ++i.passes;
  }
  const fs::path zip = zip_path(folder);
  if (platform::is_file(zip)) {
    i.zip = zip;
    i.zip_bytes = regular_size(zip);
  }
  if (auto events = platform::read_file(folder / "events.tsv")) {
    i.debug = true;
    auto s = summarise_events(*events);
    i.duration = s.duration;
    i.exit = s.exit ? std::optional<std::string>(lossy_utf8(*s.exit)) : std::nullopt;
    i.stopped = s.stopped;
  }
  // A dump is pending while the trigger exists and passes.txt doesn't.
  i.pending = platform::present(folder / ".dump-now") &&
              !platform::present(folder / "passes" / "passes.txt");
  i.log_bytes = regular_size(folder / "game.log");
  i.crash_report = platform::is_file(folder / "crash.ips");
  i.captures = count_captures(folder);
  if (auto text = platform::read_file(folder / "triage.json")) {
    i.triage = parse_triage(*text);
    if (i.triage) {
      auto log_time = modified(folder / "game.log");
      auto triage_time = modified(folder / "triage.json");
      // Stale only when the log is strictly newer; equal times, or a time that can't be read,
      // count as up to date.
      i.triage->stale = log_time && triage_time && *log_time > *triage_time;
    }
  }
  return i;
}

}  // namespace tor::report
