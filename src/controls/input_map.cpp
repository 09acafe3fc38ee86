#include "controls/input_map.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "settings/locations.hpp"

namespace tor::controls {

namespace fs = std::filesystem;

namespace {

// A hand-written map is a few KiB; the bound only keeps a huge file from being read whole.
constexpr uint64_t kMaxInputMapBytes = 1u << 20;

std::optional<InputFile> read_input_file(const fs::path& p) {
  auto text = platform::read_regular_file(p, kMaxInputMapBytes);
  if (!text) return std::nullopt;
  return parse_input_map(*text);
}

// The file, or none when there is no file. A file that is there but cannot be read is an error:
// treating it as absent would let the next save replace the player's map (and its other
// sections) with the defaults shown in its place.
// A FIFO, a device or a file over the bound in its place is such a file: it is refused at once.
Result<std::optional<InputFile>> read_existing(const fs::path& p) {
  auto text = platform::read_regular_file(p, kMaxInputMapBytes);
  if (text) return std::optional<InputFile>(parse_input_map(*text));
  std::error_code ec;
  if (!fs::exists(p, ec) && !ec) return std::optional<InputFile>();
  return text.failure();
}

}  // namespace

fs::path input_map_path(const platform::Host& host) {
  return settings::data_root(host) / "input.toml";
}

Result<InputMapView> get_input_map(const platform::Host& host) {
  InputMapView v;
  v.path = input_map_path(host);
  auto f = read_existing(v.path);
  if (!f) return f.failure();
  if (*f) {
    v.exists = true;
    v.bindings = std::move((*f)->bindings);
  }
  return v;
}

Result<fs::path> save_input_map(const platform::Host& host, const Bindings& b) {
  if (auto ok = validate(b); !ok) return ok.failure();
  fs::path path = input_map_path(host);
  auto existing = read_existing(path);
  if (!existing) return existing.failure();
  InputFile file = std::move(*existing).value_or(InputFile{});
  file.bindings = b;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return file_error_bare(path.parent_path(), ec);
  if (auto w = platform::replace_file(path, render_input_map(file)); !w) return w.failure();
  return path;
}

Result<void> reset_input_map(const platform::Host& host) {
  fs::path path = input_map_path(host);
  // Whatever is in the file's place goes aside, a FIFO or a link to a device too: the reset is how
  // a player gets past a map the reader refuses. A folder is left alone.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return {};
  fs::path backup = path;
  backup += ".bak";
  if (std::rename(path.c_str(), backup.c_str()) != 0) return file_error_bare(path, errno);
  return {};
}

InputEnv input_env(const platform::Host& host) {
  InputEnv e;
  fs::path path = input_map_path(host);
  if (auto f = read_input_file(path)) {
    e.path = path;
    e.mouse = f->has_mouse;
  }
  return e;
}

}  // namespace tor::controls
