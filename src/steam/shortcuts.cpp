/*
 * Keeps the launcher's own entry in each Steam user's shortcuts.vdf and its four pictures in the
 * grid folder beside it. A Target, made from the executable's path, gives the stored strings and
 * the id, which in turn names the pictures and finds the entry again. Adding and removing both
 * read the whole file into a tree, change only the matching entries (renumbering the list when
 * some are dropped), and write the tree back through a backup and a temporary file. Asking whether
 * Steam runs and telling it to quit stand apart: neither adding nor removing calls them.
 */
#include "steam/shortcuts.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <algorithm>

#include "common/text.hpp"
#include "desktop/shortcut.hpp"
#include "formats/zipfile.hpp"
#include "game/running.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "settings/locations.hpp"

namespace tor::steam {

namespace {

// All three names live in the same folder, so the final rename stays within one file system.
constexpr const char* kFile = "shortcuts.vdf";
constexpr const char* kBackup = "shortcuts.vdf.torvane2-backup";
constexpr const char* kTmp = "shortcuts.vdf.torvane2-tmp";

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The file's tree and its `shortcuts` list, with the file's path in parse errors.
Result<vdf::List> parse_file(const fs::path& dir, const std::string& bytes) {
  // Empty bytes are also what read() gives for a file that does not exist. They become an empty
  // tree without an end marker; add() sets the marker once it puts a list in.
  if (bytes.empty()) {
    vdf::List top;
    top.end = vdf::End::None;
    return top;
  }
  auto tree = vdf::parse(bytes);
  if (!tree)
    return err(Code::bad_vdf, path_text(dir / kFile) + ": " + tree.error(),
               {{"path", path_text(dir / kFile)}, {"reason", tree.error()}});
  return std::move(*tree);
}

const char* kNotAList = "shortcuts.vdf: \"shortcuts\" is not a list";

// The next free key: past every decimal key, and never one that collides with a position.
std::string next_key(const vdf::List& shortcuts) {
  // Starting at the item count keeps the key clear of positions 0 to count - 1. With keys "0", "5"
  // and "abc" the start is 3, "5" raises it to 6, and "abc" is passed over.
  uint64_t next = shortcuts.items.size();
  for (const auto& item : shortcuts.items) {
    // Eighteen digits always fit in 64 bits, so stoull cannot throw and the + 1 cannot wrap.
    if (!all_digits(item.key) || item.key.size() > 18) continue;
    next = std::max<uint64_t>(next, std::stoull(item.key) + 1);
  }
  return std::to_string(next);
}

Result<void> write_art(const fs::path& grid, uint32_t id, const steam_art::Images& art) {
  std::error_code ec;
  fs::create_directories(grid, ec);
  if (ec) return file_error(grid, ec);
  auto names = art_names(id);
  // The order must match art_names(): each picture is paired with its file name by index.
  const std::string* images[4] = {&art.portrait, &art.wide, &art.hero, &art.icon};
  for (size_t i = 0; i < 4; ++i) {
    const fs::path final_path = grid / names[i];
    // The same picture again is left alone, so adding twice changes nothing on disk.
    if (platform::is_file(final_path))
      if (auto old = platform::read_file(final_path); old && *old == *images[i]) continue;
    fs::path tmp = grid / (names[i] + ".tmp");
    // A failure here ends the loop, and pictures already written stay in place.
    if (auto s = platform::replace_file(final_path, *images[i], tmp); !s) {
      fs::remove(tmp, ec);
      return err_in(path_text(final_path) + ": ", s.failure());
    }
  }
  return {};
}

}  // namespace

fs::path steam_folder(const platform::Host& host) {
  return host.home() / "Library/Application Support/Steam";
}

std::vector<User> users(const platform::Host& host) {
  std::vector<User> out;
  std::error_code ec;
  const fs::path userdata = steam_folder(host) / "userdata";
  // A missing or unreadable userdata folder sets ec, which ends the loop: the result is then an
  // empty or shorter list, not an error.
  for (fs::directory_iterator it(userdata, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!all_digits(name) || name == "0") continue;
    if (!platform::is_dir(it->path() / "config")) continue;
    out.push_back({name, it->path() / "config"});
  }
  std::sort(out.begin(), out.end(), [](const User& a, const User& b) { return a.id < b.id; });
  return out;
}

namespace {
// The quotes become part of the stored value, of the text app_id() hashes and of the text
// is_ours() compares, so a change here would disown existing entries.
std::string in_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}
}  // namespace

Target target_for(const fs::path& executable) {
  Target t;
  t.executable = executable;
  t.exe = in_quotes(executable.string());
  const fs::path parent = executable.parent_path();
  t.start_dir = in_quotes(parent.empty() ? std::string("/") : parent.string());
  return t;
}

Target steam_target(const platform::Host& host) {
  return target_for(settings::data_root(host) / "steam" / desktop::kShortcutName /
                    "Contents/MacOS/play");
}

// The checksum of the quoted path and the name, with the top bit set: 0x12345678 becomes
// 0x92345678, which is 2452903544 in picture names and -1842063752 in the entry's signed field. A
// moved executable gets another id.
uint32_t app_id(const Target& t) {
  return formats::zipfile::crc32(t.exe + std::string(kAppName)) | 0x80000000u;
}

// write_art() relies on this order, and add() takes index 3 as the icon.
std::array<std::string, 4> art_names(uint32_t id) {
  const std::string n = std::to_string(id);
  return {n + "p.png", n + ".png", n + "_hero.png", n + "_icon.png"};
}

Result<std::string> read(const fs::path& dir) {
  const fs::path file = dir / kFile;
  struct stat st;
  // lstat looks at the name itself, so a dangling link does not pass for a missing file; only a
  // name that is not there counts as empty.
  if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return std::string();
  return platform::read_file(file);
}

// The backup comes first, then the synced temporary file, then the rename, so a failure at any
// step leaves the current file as it was. The backup holds just the contents before the latest
// replacement.
Result<void> replace(const fs::path& dir, std::string_view bytes) {
  const fs::path file = dir / kFile, backup = dir / kBackup, tmp = dir / kTmp;
  std::error_code ec;
  if (platform::is_file(file)) {
    fs::copy_file(file, backup, fs::copy_options::overwrite_existing, ec);
    if (ec) return file_error(backup, ec);
  }
  if (auto s = platform::write_synced(tmp, bytes); !s) {
    fs::remove(tmp, ec);
    return err_in(path_text(tmp) + ": ", s.failure());
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    // Saved at once, since removing the temporary file may change errno.
    int e = errno;
    fs::remove(tmp, ec);
    return file_error(file, e);
  }
  return {};
}

void renumber(vdf::List& shortcuts) {
  for (size_t i = 0; i < shortcuts.items.size(); ++i) shortcuts.items[i].key = std::to_string(i);
}

// An existing entry has five fields rewritten and keeps the rest, such as launch options and tags
// the player set. The defaults below go to a new entry only.
vdf::List entry(const Target& t, const std::string& icon, std::optional<vdf::List> existing) {
  const int32_t id = static_cast<int32_t>(app_id(t));
  const bool fresh = !existing;
  vdf::List e = fresh ? vdf::List{} : std::move(*existing);
  e.set("appid", vdf::Int{id});
  e.set("AppName", vdf::Str{std::string(kAppName)});
  e.set("Exe", vdf::Str{t.exe});
  e.set("StartDir", vdf::Str{t.start_dir});
  e.set("icon", vdf::Str{icon});
  if (!fresh) return e;
  e.set("ShortcutPath", vdf::Str{});
  e.set("LaunchOptions", vdf::Str{});
  e.set("IsHidden", vdf::Int{0});
  e.set("AllowDesktopConfig", vdf::Int{1});
  e.set("AllowOverlay", vdf::Int{1});
  e.set("OpenVR", vdf::Int{0});
  e.set("Devkit", vdf::Int{0});
  e.set("DevkitGameID", vdf::Str{});
  e.set("DevkitOverrideAppID", vdf::Int{0});
  e.set("LastPlayTime", vdf::Int{0});
  e.set("FlatpakAppID", vdf::Str{});
  e.set("tags", vdf::List{});
  return e;
}

// Either match is enough: the entry is still found when its path or its id, but not both, was
// changed.
bool is_ours(const vdf::Value& v, const Target& t) {
  const auto* list = std::get_if<vdf::List>(&v);
  if (!list) return false;
  if (list->get_str("Exe") == t.exe) return true;
  const vdf::Item* id = list->find("appid");
  const auto* n = id ? std::get_if<vdf::Int>(&id->value) : nullptr;
  return n && n->value == static_cast<int32_t>(app_id(t));
}

Result<void> add(const User& user, const Target& t, const std::optional<steam_art::Images>& art) {
  const uint32_t id = app_id(t);
  const fs::path grid = user.dir / "grid";
  const std::string icon = art ? path_text(grid / art_names(id)[3]) : std::string();

  auto before = read(user.dir);
  if (!before) return before.failure();
  auto tree = parse_file(user.dir, *before);
  if (!tree) return tree.failure();

  vdf::Item* found = tree->find("shortcuts");
  if (found && !std::holds_alternative<vdf::List>(found->value))
    return err(Code::bad_vdf, std::string(kNotAList),
               {{"path", path_text(user.dir / kFile)}, {"reason", std::string(kNotAList)}});
  if (!found) {
    if (tree->end == vdf::End::None) tree->end = vdf::End::List;
    tree->items.push_back({"shortcuts", vdf::List{}});
    found = &tree->items.back();
  }
  auto& shortcuts = std::get<vdf::List>(found->value);

  std::vector<size_t> ours;
  for (size_t i = 0; i < shortcuts.items.size(); ++i)
    if (is_ours(shortcuts.items[i].value, t)) ours.push_back(i);
  // The first match is updated in place and keeps its position; further ones are duplicates. They
  // are erased from the back so the remaining indices stay valid: for matches 1, 3 and 4, item 4
  // goes, then 3.
  if (!ours.empty()) {
    auto& first = shortcuts.items[ours[0]];
    first.value = entry(t, icon, std::get<vdf::List>(std::move(first.value)));
    for (size_t k = ours.size(); k-- > 1;)
      shortcuts.items.erase(shortcuts.items.begin() + static_cast<std::ptrdiff_t>(ours[k]));
    if (ours.size() > 1) renumber(shortcuts);
  } else {
    std::string key = next_key(shortcuts);
    shortcuts.items.push_back({std::move(key), entry(t, icon)});
  }

  std::string after;
  vdf::write_list(after, *tree);
  // Pictures go first: if one cannot be written, the shortcuts file is not touched and no entry
  // points to a missing icon.
  if (art)
    if (auto s = write_art(grid, id, *art); !s) return s;
  // Identical bytes are not written again, which also keeps the older backup from being
  // overwritten with the current contents.
  if (after != *before) return replace(user.dir, after);
  return {};
}

// The result tells whether an entry was dropped, not whether pictures were. A `shortcuts` value
// that is not a list is left alone here, whereas add() reports it.
Result<bool> remove(const User& user, const Target& t) {
  auto before = read(user.dir);
  if (!before) return before.failure();
  bool dropped = false;
  if (!before->empty()) {
    auto tree = parse_file(user.dir, *before);
    if (!tree) return tree.failure();
    vdf::Item* found = tree->find("shortcuts");
    if (found)
      if (auto* shortcuts = std::get_if<vdf::List>(&found->value)) {
        auto& items = shortcuts->items;
        auto keep = std::remove_if(items.begin(), items.end(),
                                   [&](const vdf::Item& i) { return is_ours(i.value, t); });
        dropped = keep != items.end();
        items.erase(keep, items.end());
        if (dropped) {
          renumber(*shortcuts);
          std::string after;
          vdf::write_list(after, *tree);
          if (auto s = replace(user.dir, after); !s) return s.failure();
        }
      }
  }
  // Runs even when no entry was found, so a repeated call clears pictures left behind by one that
  // failed midway.
  for (const auto& name : art_names(app_id(t))) {
    const fs::path p = user.dir / "grid" / name;
    if (!platform::is_file(p)) continue;
    std::error_code ec;
    fs::remove(p, ec);
    if (ec) return file_error(p, ec);
  }
  return dropped;
}

// A file that cannot be read or parsed counts as not having the entry.
bool user_has(const User& user, const Target& t) {
  auto bytes = read(user.dir);
  if (!bytes || bytes->empty()) return false;
  auto tree = vdf::parse(*bytes);
  if (!tree) return false;
  const vdf::Item* found = tree->find("shortcuts");
  const auto* list = found ? std::get_if<vdf::List>(&found->value) : nullptr;
  if (!list) return false;
  return std::any_of(list->items.begin(), list->items.end(),
                     [&](const vdf::Item& i) { return is_ours(i.value, t); });
}

bool running(const platform::Host& host) { return game::process_running(host, "steam_osx"); }

Result<void> quit(const platform::Host& host) {
  platform::Command c;
  c.program = platform::tool(platform::Tool::osascript);
  c.args = {"-e", "tell application \"Steam\" to quit"};
  c.env = platform::Env::inherit(host);
  auto run = platform::run_capture(std::move(c), true);
  if (!run) return run.failure();
  // This says that the request went through; whether the process has ended is for running() to
  // tell.
  if (run->status.success()) return {};
  // -1743: the player (or macOS, without asking) refused the launcher's Apple events to Steam,
  // which only System Settings can change; Steam itself never heard the question.
  if (run->err.find("(-1743)") != std::string::npos)
    return err(Code::automation_refused,
               "macOS does not let the launcher ask Steam to quit: allow it in System Settings → "
               "Privacy & Security → Automation (Torvane 2 Launcher → Steam), or quit Steam "
               "yourself",
               {{"app", "Steam"}, {"settings", std::string(platform::kPaneAutomation)}});
  return err(Code::tool_failed, "Steam did not answer",
             {{"tool", "osascript"}, {"detail", "Steam did not answer"}});
}

}  // namespace tor::steam
