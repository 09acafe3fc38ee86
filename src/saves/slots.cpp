#include "saves/slots.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "common/text.hpp"
#include "formats/psf.hpp"
#include "settings/extra_env.hpp"
#include "platform/files.hpp"
#include "saves/backups.hpp"
#include "settings/locations.hpp"

namespace tor::saves {

namespace {

constexpr std::string_view kTitleId = "BTUS40417";
constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;
constexpr uint64_t kIconLimit = 2u << 20;
// A slot's PARAM.SFO is a few KiB; the writer's own bound is far above any real one.
constexpr uint64_t kSfoLimit = formats::kPsfMaxWrite;

uint64_t fnv_more(uint64_t h, const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    h ^= static_cast<unsigned char>(p[i]);
    h *= kFnvPrime;
  }
  return h;
}

// One file being hashed: its descriptor, the bytes read but not hashed yet, and the hash so far.
struct Lane {
  int fd = -1;
  // Left uninitialised: every byte is read into before it is hashed, and zeroing a fresh buffer
  // for each lane of each call cost more than hashing a small slot.
  std::unique_ptr<char[]> buf;
  static constexpr size_t kBuf = 256 * 1024;
  size_t pos = 0, len = 0;
  uint64_t h = kFnvBasis;
  bool failed = false;

  // Makes unhashed bytes available; false at the end of the file or on an error.
  bool fill() {
    if (pos < len) return true;
    if (fd < 0) return false;
    pos = len = 0;
    for (;;) {
      ssize_t n = ::read(fd, buf.get(), kBuf);
      if (n > 0) {
        len = static_cast<size_t>(n);
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      failed = n < 0;
      ::close(fd);
      fd = -1;
      return false;
    }
  }
};

// FNV-1a of up to four files at once (0 for one that cannot be read). Each byte costs a multiply
// that waits for the previous one, so one file alone is hashed at the speed of that chain; four
// independent chains in one loop overlap and hash four files in about the time of one.
void hash_lanes(const std::string* const* files, uint64_t* out, size_t n,
                std::array<Lane, 4>& lanes) {
  for (size_t l = 0; l < n; ++l) {
    Lane& lane = lanes[l];
    // The walk lists regular files only, but one may have been swapped for a FIFO or a device
    // since: opened without blocking and checked, it counts as unreadable instead of stalling
    // the listing or being read for ever.
    lane.fd = ::open(files[l]->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    if (lane.fd >= 0 && (::fstat(lane.fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(lane.fd);
      lane.fd = -1;
    }
    lane.pos = lane.len = 0;
    lane.h = kFnvBasis;
    lane.failed = lane.fd < 0;
    // Uninitialised, as make_unique_for_overwrite would give (which libc++ has only from 16).
    if (!lane.buf) lane.buf.reset(new char[Lane::kBuf]);
  }
  if (n == 4) {
    while (lanes[0].fill() && lanes[1].fill() && lanes[2].fill() && lanes[3].fill()) {
      size_t common = SIZE_MAX;
      for (auto& lane : lanes) common = std::min(common, lane.len - lane.pos);
      const unsigned char* p[4];
      for (size_t l = 0; l < 4; ++l)
        p[l] = reinterpret_cast<const unsigned char*>(lanes[l].buf.get() + lanes[l].pos);
      uint64_t h0 = lanes[0].h, h1 = lanes[1].h, h2 = lanes[2].h, h3 = lanes[3].h;
      for (size_t i = 0; i < common; ++i) {
        h0 = (h0 ^ p[0][i]) * kFnvPrime;
        h1 = (h1 ^ p[1][i]) * kFnvPrime;
        h2 = (h2 ^ p[2][i]) * kFnvPrime;
        h3 = (h3 ^ p[3][i]) * kFnvPrime;
      }
      lanes[0].h = h0, lanes[1].h = h1, lanes[2].h = h2, lanes[3].h = h3;
      for (auto& lane : lanes) lane.pos += common;
    }
  }
  for (size_t l = 0; l < n; ++l) {
    Lane& lane = lanes[l];
    while (lane.fill()) {
      lane.h = fnv_more(lane.h, lane.buf.get() + lane.pos, lane.len - lane.pos);
      lane.pos = lane.len;
    }
    out[l] = lane.failed ? 0 : lane.h;
  }
}

// FNV-1a of every file (0 for one that cannot be read), on the machine's cores (at most four), in
// lanes of four; files of similar size share a lane group so that the lanes run side by side to
// the end.
std::vector<uint64_t> hash_files(const std::vector<std::string>& files,
                                 std::vector<std::pair<uint64_t, size_t>> by_size);

// What identifies a file's contents without reading them: a file rewritten in place changes its
// change time (which nothing can set back), a replaced one its inode.
struct FileStamp {
  uint64_t dev = 0, ino = 0, size = 0;
  int64_t mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const char* file) {
  struct stat st;
  if (::stat(file, &st) != 0) return std::nullopt;
#if defined(__APPLE__)
  const timespec m = st.st_mtimespec, c = st.st_ctimespec;
#else
  const timespec m = st.st_mtim, c = st.st_ctim;
#endif
  return FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                   static_cast<uint64_t>(st.st_size), m.tv_sec, m.tv_nsec, c.tv_sec, c.tv_nsec};
}

// Fingerprints of files already hashed, by path, with the stamp they had: the overview asks for
// every slot after every action, and a file whose stamp has not moved is not read again.
struct HashCache {
  std::mutex m;
  std::unordered_map<std::string, std::pair<FileStamp, uint64_t>> known;
};
HashCache& hash_cache() {
  static HashCache c;
  return c;
}
// Enough for ten thousand slots of a few files; past it the cache starts over.
constexpr size_t kCachedHashes = 50000;

// The fingerprints of files whose stamps were taken just before (none for a file that could not be
// looked at).
std::vector<uint64_t> file_hashes(const std::vector<std::string>& files,
                                  const std::vector<std::optional<FileStamp>>& stamps) {
  std::vector<uint64_t> out(files.size(), 0);
  std::vector<std::string> todo;
  std::vector<size_t> todo_at;
  std::vector<std::pair<uint64_t, size_t>> by_size;
  {
    HashCache& cache = hash_cache();
    std::lock_guard lock(cache.m);
    for (size_t i = 0; i < files.size(); ++i) {
      if (stamps[i]) {
        auto it = cache.known.find(files[i]);
        if (it != cache.known.end() && it->second.first == *stamps[i]) {
          out[i] = it->second.second;
          continue;
        }
      }
      by_size.emplace_back(stamps[i] ? stamps[i]->size : 0, todo.size());
      todo.push_back(files[i]);
      todo_at.push_back(i);
    }
  }
  if (todo.empty()) return out;
  std::vector<uint64_t> fresh = hash_files(todo, std::move(by_size));
  const int64_t now = static_cast<int64_t>(::time(nullptr));
  HashCache& cache = hash_cache();
  std::lock_guard lock(cache.m);
  if (cache.known.size() + todo.size() > kCachedHashes) cache.known.clear();
  for (size_t k = 0; k < todo.size(); ++k) {
    const size_t i = todo_at[k];
    out[i] = fresh[k];
    // Only a file whose stamp is the same after the read as before it is known to match, and
    // only one last changed a while ago: file times move in coarse steps, so a file rewritten
    // within the same step as a read would keep its stamp.
    if (stamps[i] && stamps[i]->ctime_s + 2 < now && stamps[i]->mtime_s + 2 < now &&
        stamp_of(files[i].c_str()) == stamps[i])
      cache.known[files[i]] = {*stamps[i], fresh[k]};
  }
  return out;
}

std::vector<uint64_t> hash_files(const std::vector<std::string>& files,
                                 std::vector<std::pair<uint64_t, size_t>> by_size) {
  std::vector<uint64_t> out(files.size(), 0);
  std::sort(by_size.begin(), by_size.end(), std::greater<>());
  size_t groups = (by_size.size() + 3) / 4;
  std::atomic<size_t> next{0};
  auto worker = [&] {
    std::array<Lane, 4> lanes;
    for (size_t g; (g = next.fetch_add(1)) < groups;) {
      const std::string* group[4];
      size_t index[4], n = 0;
      for (size_t k = g * 4; k < std::min(by_size.size(), g * 4 + 4); ++k) {
        index[n] = by_size[k].second;
        group[n++] = &files[by_size[k].second];
      }
      uint64_t h[4];
      hash_lanes(group, h, n, lanes);
      for (size_t l = 0; l < n; ++l) out[index[l]] = h[l];
    }
  };
  unsigned workers = std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), 4);
  std::vector<std::thread> extra;
  for (unsigned w = 1; w < workers && w < groups; ++w) extra.emplace_back(worker);
  worker();
  for (auto& t : extra) t.join();
  return out;
}

// A slot's regular files in byte order of their relative paths, each with its stamp: the
// listing's sizes and times and the fingerprints' cache checks all come from that one look at
// the file. The full path is kept as plain text: a path object also holds its parsed components,
// several times the text's size, which adds up over ten thousand slots.
struct SlotFile {
  std::string rel;
  std::string full;
  std::optional<FileStamp> stamp;
};
using FileList = std::vector<SlotFile>;

FileList sorted_walk(const fs::path& dir) {
  auto files = walk(dir);
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  FileList out;
  out.reserve(files.size());
  for (auto& [rel, full] : files) {
    auto stamp = stamp_of(full.c_str());
    out.push_back({std::move(rel), full.native(), stamp});
  }
  return out;
}

bool hashed(const std::string& rel) {
  return rel != "PARAM.SFO" && rel != "PARAM.PFD" && !rel.starts_with('.');
}

// slot_hash of several slots from their sorted file lists, all files hashed in one batch.
std::vector<uint64_t> slot_hashes(const std::vector<FileList>& slots) {
  std::vector<std::string> paths;
  std::vector<std::optional<FileStamp>> stamps;
  for (const auto& files : slots)
    for (const auto& f : files)
      if (hashed(f.rel)) {
        paths.push_back(f.full);
        stamps.push_back(f.stamp);
      }
  std::vector<uint64_t> content = file_hashes(paths, stamps);
  std::vector<uint64_t> out;
  size_t k = 0;
  for (const auto& files : slots) {
    uint64_t acc = 0;
    for (const auto& f : files)
      if (hashed(f.rel)) acc = content[k++] ^ std::rotl(acc, 7) ^ fnv1a64(f.rel);
    out.push_back(acc);
  }
  return out;
}

std::string quote_json(std::string_view text) {
  return json(lossy_utf8(text)).dump();
}

}  // namespace

std::string_view side_name(Side s) {
  return s == Side::port ? "port" : "rpcs3";
}

std::optional<Side> side_from(std::string_view text) {
  if (text == "port") return Side::port;
  if (text == "rpcs3") return Side::rpcs3;
  return std::nullopt;
}

bool is_rpcs3_user(std::string_view user) {
  return user.size() == 8 &&
         std::all_of(user.begin(), user.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string not_a_user(std::string_view user) {
  return quote_json(user) + ": not an RPCS3 user folder";
}

Result<fs::path> Locations::savedata(Side side, std::string_view user) const {
  if (side == Side::port) return port;
  if (!is_rpcs3_user(user)) return err(Code::bad_arguments, not_a_user(user));
  return rpcs3_savedata(user);
}

fs::path Locations::rpcs3_savedata(std::string_view user) const {
  return rpcs3_drive / "home" / std::string(user) / "savedata";
}

Locations save_locations(const platform::Host& host, const settings::Settings& s) {
  Locations loc;
  fs::path hdd0 = settings::play_dir(host, s) / "dev_hdd0";
  if (auto own = settings::extra_var(s.extraEnv, "PS3_HDD0_ROOT")) hdd0 = fs::path(*own);
  loc.port = hdd0 / "home" / "00000001" / "savedata";
  loc.rpcs3_drive = host.home() / "Library/Application Support/rpcs3" / "dev_hdd0";
  loc.backups = settings::data_root(host) / "save-backups";
  return loc;
}

std::vector<std::string> rpcs3_users(const Locations& loc) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(loc.rpcs3_drive / "home", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (is_rpcs3_user(name)) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool is_slot_name(std::string_view name) {
  if (name.size() < 10 || name.size() > 64 || !name.starts_with(kTitleId)) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

Result<void> check_slot(std::string_view name) {
  if (!is_slot_name(name))
    return err(Code::bad_arguments, quote_json(name) + ": not a Torvane 2 save");
  return {};
}

std::vector<std::pair<std::string, fs::path>> walk(const fs::path& dir) {
  auto files = platform::walk(dir);
  for (auto& f : files)
    if (!valid_utf8(f.first)) f.first = lossy_utf8(f.first);
  return files;
}

uint64_t fnv1a64(std::string_view bytes) {
  return fnv_more(kFnvBasis, bytes.data(), bytes.size());
}

std::string hex16(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

uint64_t slot_hash(const fs::path& dir) {
  return slot_hashes({sorted_walk(dir)})[0];
}

std::string side_digest(const Locations& loc, Side side, std::string_view user,
                        const std::vector<std::string>& slots) {
  auto tree = loc.savedata(side, user);
  std::vector<FileList> lists;
  for (const auto& name : slots) lists.push_back(tree ? sorted_walk(*tree / name) : FileList{});
  std::vector<uint64_t> hashes = slot_hashes(lists);
  uint64_t acc = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    uint64_t h = tree ? hashes[i] : 0;
    acc = h ^ std::rotl(acc, 9) ^ fnv1a64(slots[i]);
  }
  return hex16(acc);
}

namespace {

// A slot's name, folder, newest file time and size, from its sorted file list.
Slot slot_times(const fs::path& dir, const FileList& files) {
  Slot s;
  s.name = path_text(dir.filename());
  s.path = dir;
  for (const auto& f : files) {
    if (!f.stamp) continue;
    uint64_t t = f.stamp->mtime_s > 0 ? static_cast<uint64_t>(f.stamp->mtime_s) : 0;
    s.modified = std::max(s.modified, t);
    s.bytes += f.stamp->size;
  }
  return s;
}

// The titles from the slot's PARAM.SFO.
void read_titles(Slot& s) {
  // Read here rather than by formats::read_sfo: a FIFO or a device in a slot (an imported or
  // hand-made one) is refused at once instead of blocking or being read for ever.
  auto sfo_bytes = platform::read_regular_file(s.path / "PARAM.SFO", kSfoLimit);
  if (auto sfo = sfo_bytes ? formats::psf_map(*sfo_bytes) : std::nullopt) {
    auto get = [&](const char* key) {
      auto it = sfo->find(key);
      return it == sfo->end() ? std::string() : it->second;
    };
    s.title = get("TITLE");
    s.subtitle = get("SUB_TITLE");
    s.detail = get("DETAIL");
  }
}

// Everything of a slot but its hash, from its sorted file list.
Slot summarise(const fs::path& dir, const FileList& files, bool icons) {
  Slot s = slot_times(dir, files);
  read_titles(s);
  if (icons) {
    // The page loads the picture from its address; the version changes with the file, so the
    // browser keeps what it has until the icon changes. (Its stamp is in the list unless it is
    // not a regular file, such as a link to one.)
    auto listed = std::find_if(files.begin(), files.end(),
                               [](const SlotFile& f) { return f.rel == "ICON0.PNG"; });
    auto st = listed != files.end() ? listed->stamp : stamp_of((dir / "ICON0.PNG").c_str());
    if (st && st->size > 0 && st->size < kIconLimit) {
      s.icon = std::to_string(st->ino) + ":" + std::to_string(st->size) + ":" +
               std::to_string(st->mtime_s) + "." + std::to_string(st->mtime_ns) + ":" +
               std::to_string(st->ctime_s) + "." + std::to_string(st->ctime_ns);
    }
  }
  return s;
}

}  // namespace

Result<std::vector<std::string>> read_slot_names(const Locations& loc, Side side,
                                                 std::string_view user) {
  std::vector<std::string> out;
  auto tree = loc.savedata(side, user);
  if (!tree) return tree.failure();
  auto unreadable = [&](const std::error_code& ec) -> Result<std::vector<std::string>> {
    struct stat st;
    if (::stat(tree->c_str(), &st) != 0) return std::vector<std::string>{};  // no tree there
    return file_error(*tree, ec);
  };
  std::error_code ec;
  fs::directory_iterator it(*tree, ec), end;
  if (ec) return unreadable(ec);
  for (; it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (!is_slot_name(name)) continue;
    std::error_code tec;
    if (!it->is_directory(tec) || tec) continue;
    out.push_back(std::move(name));
  }
  if (ec) return unreadable(ec);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> slot_names(const Locations& loc, Side side, std::string_view user) {
  auto names = read_slot_names(loc, side, user);
  return names ? std::move(*names) : std::vector<std::string>{};
}

namespace {
std::vector<Slot> slots_named(const Locations& loc, Side side, std::string_view user, bool icons,
                              const std::vector<std::string>& names) {
  std::vector<Slot> out(names.size());
  if (names.empty()) return out;
  fs::path tree = *loc.savedata(side, user);
  std::vector<FileList> lists(names.size());
  for (size_t i = 0; i < names.size(); ++i) lists[i] = sorted_walk(tree / names[i]);
  std::vector<uint64_t> hashes = slot_hashes(lists);
  for (size_t i = 0; i < names.size(); ++i) {
    out[i] = summarise(tree / names[i], lists[i], icons);
    out[i].hash = hex16(hashes[i]);
    // The version follows the icon file's stamp and the slot's contents (which cover the icon's
    // bytes), so even a rewrite the file times cannot tell apart gets a new address.
    if (out[i].icon)
      out[i].icon =
          icon_address(side, user, names[i]) + "?v=" + hex16(fnv1a64(*out[i].icon + out[i].hash));
  }
  return out;
}
}  // namespace

std::vector<Slot> list_slots(const Locations& loc, Side side, std::string_view user, bool icons) {
  return slots_named(loc, side, user, icons, slot_names(loc, side, user));
}

Result<std::vector<Slot>> read_slots(const Locations& loc, Side side, std::string_view user,
                                     bool icons) {
  auto names = read_slot_names(loc, side, user);
  if (!names) return names.failure();
  return slots_named(loc, side, user, icons, *names);
}

std::string icon_address(Side side, std::string_view user, std::string_view slot) {
  return std::string(kIconPath) + std::string(side_name(side)) + "/" +
         (side == Side::port ? std::string("-") : std::string(user)) + "/" + std::string(slot);
}

std::optional<IconFile> icon_at(const Locations& loc, std::string_view path) {
  if (!path.starts_with(kIconPath)) return std::nullopt;
  auto parts = split(path.substr(kIconPath.size()), '/');
  if (parts.size() != 3) return std::nullopt;
  auto side = side_from(parts[0]);
  if (!side || !is_slot_name(parts[2])) return std::nullopt;
  if (*side == Side::port ? parts[1] != "-" : !is_rpcs3_user(parts[1])) return std::nullopt;
  auto tree = loc.savedata(*side, *side == Side::port ? "" : parts[1]);
  if (!tree) return std::nullopt;
  const fs::path file = *tree / parts[2] / "ICON0.PNG";
  // A regular file within the limit only: a pipe or a device there must not hold the reader.
  auto bytes = platform::read_regular_file(file, kIconLimit - 1);
  if (!bytes) return std::nullopt;
  IconFile f;
  f.etag = "\"" + hex16(fnv1a64(*bytes)) + "\"";
  f.bytes = std::move(*bytes);
  return f;
}

bool exists(const Locations& loc, Side side, std::string_view user, std::string_view slot) {
  auto tree = loc.savedata(side, user);
  return tree && platform::is_dir(*tree / std::string(slot));
}

json to_json(const Slot& s) {
  return json{{"name", s.name},
              {"kind", "save"},
              {"title", s.title},
              {"subtitle", s.subtitle},
              {"detail", s.detail},
              {"modified", s.modified},
              {"bytes", s.bytes},
              {"path", path_text(s.path)},
              {"icon", or_null(s.icon)},
              {"hash", s.hash}};
}

std::optional<SaveInfo> last_save(const platform::Host& host, const settings::Settings& s) {
  // Only the newest slot is shown, so the fingerprints a listing computes (every byte of every
  // slot) are not needed: this runs on each status request.
  Locations loc = save_locations(host, s);
  auto tree = loc.savedata(Side::port, "");
  if (!tree) return std::nullopt;
  std::optional<Slot> best;
  for (const auto& name : slot_names(loc, Side::port, "")) {
    Slot slot = slot_times(*tree / name, sorted_walk(*tree / name));
    if (!best || slot.modified >= best->modified) best = std::move(slot);
  }
  if (!best) return std::nullopt;
  // Only the newest slot's titles are shown: the others' PARAM.SFO are not read.
  read_titles(*best);
  return SaveInfo{best->name, best->title, best->subtitle, best->modified, best->path};
}

Result<Overview> saves_overview(const Locations& loc, const std::optional<std::string>& user,
                                bool game_running, bool rpcs3_running) {
  Overview o;
  o.rpcs3_users = rpcs3_users(loc);
  o.rpcs3_user = "00000001";
  if (user && std::find(o.rpcs3_users.begin(), o.rpcs3_users.end(), *user) != o.rpcs3_users.end())
    o.rpcs3_user = *user;
  else if (!o.rpcs3_users.empty())
    o.rpcs3_user = o.rpcs3_users.front();
  // A tree that cannot be listed is said, not shown as one without saves.
  auto port = read_slots(loc, Side::port, "", true);
  if (!port) return port.failure();
  o.port = std::move(*port);
  if (!o.rpcs3_users.empty()) {
    auto rpcs3 = read_slots(loc, Side::rpcs3, o.rpcs3_user, true);
    if (!rpcs3) return rpcs3.failure();
    o.rpcs3 = std::move(*rpcs3);
  }
  o.backups = list_backups(loc, o.unreadable_backups);
  o.port_dir = loc.port;
  o.rpcs3_dir = loc.rpcs3_savedata(o.rpcs3_user);
  o.backups_dir = loc.backups;
  o.game_running = game_running;
  o.rpcs3_running = rpcs3_running;
  return o;
}

}  // namespace tor::saves
