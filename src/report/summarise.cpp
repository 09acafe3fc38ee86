#include "report/summarise.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/text.hpp"
#include "platform/files.hpp"

namespace tor::report {

namespace {

constexpr size_t kPiece = 8u << 20;

// Reads the log once, in pieces that end at a line feed, so memory stays at a piece (or the
// longest line) whatever the log's size.
Result<Triage> scan_log(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return file_error(path, errno);
  TriageScan scan;
  std::string buf;
  size_t have = 0;
  for (;;) {
    if (buf.size() < have + kPiece) buf.resize(have + kPiece);
    ssize_t n = ::read(fd, buf.data() + have, kPiece);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return file_error(path, e);
    }
    if (n == 0) break;
    size_t old = have;
    have += static_cast<size_t>(n);
    size_t last = have;  // one past the last line feed of the new bytes
    while (last > old && buf[last - 1] != '\n') --last;
    if (last == old) continue;  // a line longer than the piece: read on
    scan.feed(std::string_view(buf.data(), last));
    std::memmove(buf.data(), buf.data() + last, have - last);
    have -= last;
  }
  ::close(fd);
  if (have > 0) scan.feed(std::string_view(buf.data(), have));
  return scan.finish();
}

}  // namespace

Result<Triage> summarise(const std::filesystem::path& folder) {
  auto scanned = scan_log(folder / "game.log");
  if (!scanned) return scanned;
  Triage t = std::move(*scanned);
  const auto md = folder / "triage.md";
  t.md = path_text(md);
  if (auto w = platform::replace_file(md, triage_markdown(path_text(folder.filename()), t)); !w)
    return err_in(path_text(md) + ": ", w.failure());
  const auto js = folder / "triage.json";
  if (auto w = platform::replace_file(js, pretty(triage_json(t))); !w)
    return err_in(path_text(js) + ": ", w.failure());
  return t;
}

}  // namespace tor::report
