/*
 * Locates folders, tools and libraries by probing the file system, answering with an empty
 * optional or a fixed default when nothing is found. The launcher's own paths are built on
 * data_root, and some give way to a trimmed setting or an environment variable. Port discovery
 * gathers candidate folders, turns each into a Builds and sorts them, and port_root takes the
 * first usable one. The state shared between calls is searched_roots, a locked map that a full
 * search writes and port_root reads. Homebrew lookups take a root folder, and their short
 * overloads pass "/".
 */
#include "settings/locations.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "common/guarded.hpp"
#include "common/text.hpp"
#include "config/build.hpp"
#include "platform/files.hpp"

namespace tor::settings {

namespace fs = std::filesystem;

namespace {

const fs::path kSystemRoot = "/";

fs::path under(const fs::path& root, std::string_view absolute) {
  // `absolute` begins with "/"; joining it as is would discard the root.
  return root / fs::path(absolute.substr(1));
}

std::optional<fs::path> if_file(const fs::path& p) {
  if (platform::is_file(p)) return p;
  return std::nullopt;
}

// fs::canonical fails when the path does not exist or cannot be resolved. The path then comes back
// unchanged, so the caller can still use it.
fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

// <dir>/<lib>.dylib, else the last in sort order of <dir>/<lib>.*.dylib.
std::optional<fs::path> dylib_in(const fs::path& dir, const std::string& lib) {
  fs::path plain = dir / (lib + ".dylib");
  if (platform::present(plain)) return plain;
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  // A folder that cannot be opened sets ec and skips the loop; an error midway ends it and keeps
  // the names found so far.
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (starts_with(name, lib + ".") && ends_with(name, ".dylib")) found.push_back(it->path());
  }
  if (found.empty()) return std::nullopt;
  // The comparison is by text, so libavcodec.61.dylib wins over libavcodec.60.dylib whatever order
  // the directory listing had.
  return *std::max_element(found.begin(), found.end());
}

}  // namespace

fs::path data_root(const platform::Host& host) {
  return host.home() / "Library" / "Application Support" / "torvane-recomp-2";
}

fs::path src_dir(const platform::Host& host) {
  return data_root(host) / "src";
}

fs::path deps_dir(const platform::Host& host) {
  if (auto d = host.nonempty("TOR_DEPS")) return fs::path(*d);
  return data_root(host) / "deps";
}

fs::path install_log_path(const platform::Host& host) {
  return data_root(host) / "install.log";
}

fs::path prepare_lock_path(const platform::Host& host) {
  return data_root(host) / "prepare.lock";
}

fs::path play_dir(const platform::Host& host, const Settings& s) {
  auto d = trim(s.playDir);
  if (!d.empty()) return fs::path(std::string(d));
  return data_root(host);
}

fs::path online_dir(const platform::Host& host, const Settings& s) {
  return play_dir(host, s) / "online";
}

namespace {

// The trees the last full search found, per home (several homes meet only in tests), so the
// status can use a port found on the Desktop once the player's search has been there.
Guarded<std::map<fs::path, std::vector<fs::path>>>& searched_roots() {
  static Guarded<std::map<fs::path, std::vector<fs::path>>> roots;
  return roots;
}

// Stability keeps discovery order among equals. Trees (ok, 100), (not ok, 900), (ok, 300) come out
// as 300, 100, 900: a complete tree beats a newer incomplete one.
void sort_best_first(std::vector<Builds>& out) {
  std::stable_sort(out.begin(), out.end(), [](const Builds& a, const Builds& b) {
    if (a.ok != b.ok) return a.ok;
    return a.builtAt > b.builtAt;
  });
}

// The folders macOS guards with a privacy prompt, as children of the home.
bool protected_folder(const fs::path& home, const fs::path& p) {
  // Matches just the three folders themselves, not paths below them, so callers must test a folder
  // before descending into it.
  for (const char* name : {"Desktop", "Documents", "Downloads"})
    if (p == home / name) return true;
  return false;
}

}  // namespace

std::optional<fs::path> port_root(const platform::Host& host, const Settings& s) {
  auto d = trim(s.portDir);
  if (!d.empty()) return fs::path(std::string(d));
  // The restricted reach also leaves the remembered list untouched, because find_port_dirs stores
  // its result for Reach::all alone.
  auto found = detail::find_port_dirs(host, fs::path(config::port_checkout), Reach::unprotected);
  std::set<fs::path> seen;
  for (const auto& b : found) seen.insert(b.root);
  {
    auto roots = searched_roots().lock();
    // Remembered roots were stored after canonicalising, so they compare directly with those just
    // found. Each is checked and resolved again, since the tree may have been deleted or rebuilt
    // after that search.
    if (auto it = roots->find(host.home()); it != roots->end())
      for (const auto& r : it->second)
        if (seen.insert(r).second && platform::is_dir(r)) found.push_back(resolve_builds(r));
  }
  // The remembered trees were appended at the end, so the order has to be restored before the
  // first match is taken.
  sort_best_first(found);
  // Complete trees come first, so one with only rebuildSh is chosen just when no complete tree
  // exists. A tree with neither is passed over.
  for (const auto& b : found)
    if (b.ok || b.rebuildSh) return b.root;
  return std::nullopt;
}

Builds resolve_builds(const fs::path& root) {
  Builds b;
  b.root = root;
  b.host = if_file(root / kHostExe);
  b.eboot = if_file(root / kGameExe);
  b.ebootElf = if_file(root / kEbootElf);
  // The older location satisfies the check too, but when both are absent it is the current name
  // that goes into missing.
  if (!b.ebootElf) b.ebootElf = if_file(root / kEbootElfOld);
  if (!b.host) b.missing.emplace_back(kHostExe);
  if (!b.eboot) b.missing.emplace_back(kGameExe);
  if (!b.ebootElf) b.missing.emplace_back(kEbootElf);
  // rebuildSh is looked up after this and does not count: a tree can be ok without its build
  // script.
  b.ok = b.missing.empty();
  b.rebuildSh = if_file(root / kRebuildSh);
  b.builtAt = b.eboot ? platform::mtime(*b.eboot) : 0;
  return b;
}

std::vector<Builds> detail::find_port_dirs(const platform::Host& host,
                                           const fs::path& own_checkout, Reach reach) {
  // The order of insertion matters: it decides between trees that sort as equal, so explicit
  // locations go in before scanned ones.
  std::vector<fs::path> candidates;
  if (auto r = host.var("TOR_ROOT")) candidates.emplace_back(*r);
  if (!own_checkout.empty() && platform::is_file(own_checkout / kRebuildSh))
    candidates.push_back(canonical_or_same(own_checkout));
  if (fs::path src = src_dir(host); platform::is_file(src / kRebuildSh)) candidates.push_back(src);

  const fs::path home = host.home();
  std::vector<fs::path> bases;
  for (const char* name : {"Desktop", "Developer", "Documents", "Projects", "src", "code", "git"})
    if (reach == Reach::all || !protected_folder(home, home / name)) bases.push_back(home / name);
  bases.push_back(home);
  for (const auto& base : bases) {
    std::error_code ec;
    fs::directory_iterator it(base, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const fs::path& entry = it->path();
      if (starts_with(entry.filename().native(), ".")) continue;
      // Even a look for build/ inside a protected folder is a read macOS asks about.
      if (reach == Reach::unprotected && protected_folder(home, entry)) continue;
      // Only direct children of each base are tested; a tree nested deeper is not discovered.
      if (platform::is_dir(entry / kBuildDir)) candidates.push_back(entry);
    }
  }

  std::vector<Builds> out;
  std::set<fs::path> seen;
  for (const auto& c : candidates) {
    if (!platform::is_dir(c)) continue;
    // Resolving links first makes a tree reached both directly and through a link count once, at
    // its earliest position.
    fs::path p = canonical_or_same(c);
    if (!seen.insert(p).second) continue;
    out.push_back(resolve_builds(p));
  }
  sort_best_first(out);
  // The new list replaces the old one even when empty, so trees that have vanished are forgotten.
  if (reach == Reach::all) {
    std::vector<fs::path> roots;
    for (const auto& b : out) roots.push_back(b.root);
    searched_roots().lock()->insert_or_assign(home, std::move(roots));
  }
  return out;
}

std::vector<Builds> find_port_dirs_now(const platform::Host& host) {
  return detail::find_port_dirs(host, fs::path(config::port_checkout));
}

std::string tool_path(const platform::Host& host) {
  std::vector<std::string> dirs;
  // Placed first so that tools in the deps prefix win over same-named ones elsewhere.
  if (fs::path bin = deps_dir(host) / "bin"; platform::is_dir(bin)) dirs.push_back(bin.native());
  for (const char* d : {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin"})
    dirs.emplace_back(d);
  auto inherited = host.var("PATH");
  if (inherited) {
    // An empty entry would mean "the working folder", which for a setup job is the port tree:
    // programs must not be picked up from there.
    for (auto& d : split(*inherited, ':'))
      if (!d.empty()) dirs.push_back(std::move(d));
  }
  for (const char* d : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) dirs.emplace_back(d);

  std::string out;
  std::set<std::string> seen;
  for (const auto& d : dirs) {
    // PATH has no way to escape a colon. The inherited entries were split on it, so this concerns
    // the deps folder: with TOR_DEPS=/a:b the whole inherited PATH is returned unchanged.
    if (d.find(':') != std::string::npos) return inherited.value_or("");
    // The first occurrence keeps its place. Without a deps bin, an inherited "/usr/bin:/x" gives
    // the three Homebrew folders, /usr/bin, /x, /bin, /usr/sbin, /sbin.
    if (!seen.insert(d).second) continue;
    if (!out.empty()) out += ':';
    out += d;
  }
  return out;
}

std::optional<fs::path> find_in_path(const platform::Host& host, const std::string& name) {
  if (name.empty()) return std::nullopt;
  for (const auto& dir : split(tool_path(host), ':')) {
    // Empty entries can still arrive here when tool_path fell back to the inherited PATH; joining
    // one with the name would search the working folder.
    if (dir.empty()) continue;
    fs::path p = fs::path(dir) / name;
    if (platform::is_file(p)) return p;
  }
  return std::nullopt;
}

const std::vector<BrewPackage>& brew_packages() {
  static const std::vector<BrewPackage> table = {
      {"cmake", {"bin/cmake"}},
      {"ninja", {"bin/ninja"}},
      {"sdl2", {"lib/libSDL2.dylib"}},
      {"glslang", {"bin/glslangValidator", "bin/glslang"}},
      {"spirv-cross", {"bin/spirv-cross"}},
      {"spirv-tools", {"bin/spirv-opt"}},
      {"ffmpeg", {"lib/libavcodec.dylib"}},
      {"python@3.12", {"bin/python3.12"}},
  };
  return table;
}

std::string brew_package_names() {
  std::string out;
  for (const auto& p : brew_packages()) {
    if (!out.empty()) out += ' ';
    out += p.name;
  }
  return out;
}

std::optional<fs::path> find_brew(const fs::path& root) {
  for (std::string_view p : {"/opt/homebrew/bin/brew", "/usr/local/bin/brew"})
    if (auto f = if_file(under(root, p))) return f;
  return std::nullopt;
}

fs::path brew_prefix(const fs::path& root) {
  if (auto brew = find_brew(root)) {
    // Two steps up from the executable: /opt/homebrew/bin/brew gives /opt/homebrew.
    fs::path prefix = brew->parent_path().parent_path();
    if (!prefix.empty()) return prefix;
  }
  return under(root, "/opt/homebrew");
}

bool brew_complete(const fs::path& root) {
  // Needed because brew_prefix names a default folder even when there is no brew.
  if (!find_brew(root)) return false;
  fs::path prefix = brew_prefix(root);
  return std::all_of(brew_packages().begin(), brew_packages().end(), [&](const BrewPackage& p) {
    return std::any_of(p.paths.begin(), p.paths.end(),
                       [&](std::string_view rel) { return platform::present(prefix / rel); });
  });
}

std::optional<fs::path> find_brew() {
  return find_brew(kSystemRoot);
}
fs::path brew_prefix() {
  return brew_prefix(kSystemRoot);
}
bool brew_complete() {
  return brew_complete(kSystemRoot);
}

std::optional<fs::path> find_rpcs3(const platform::Host& host, const fs::path& root) {
  constexpr std::string_view kApp = "/Applications/RPCS3.app/Contents/MacOS/rpcs3";
  // The same absolute path is re-rooted at the home, giving $HOME/Applications/RPCS3.app and so
  // on.
  if (auto f = if_file(under(host.home(), kApp))) return f;
  if (auto f = if_file(under(root, kApp))) return f;
  return find_in_path(host, "rpcs3");
}

std::optional<fs::path> find_rpcs3(const platform::Host& host) {
  return find_rpcs3(host, kSystemRoot);
}

bool deps_ready(const fs::path& dir) {
  return platform::is_file(dir / "manifest.txt") &&
         platform::is_file(dir / "include" / "libavcodec" / "avcodec.h");
}

void deps_build_env(const platform::Host& host, platform::Command& cmd) {
  fs::path deps = deps_dir(host);
  if (!deps_ready(deps)) return;
  cmd.env.set("CMAKE_PREFIX_PATH", deps.native());
  // PKG_CONFIG_LIBDIR replaces pkg-config's default search folders, where PKG_CONFIG_PATH would
  // only add to them.
  cmd.env.set("PKG_CONFIG_LIBDIR", (deps / "lib" / "pkgconfig").native());
  cmd.env.set("HOMEBREW_PREFIX", deps.native());
}

std::optional<fs::path> ffmpeg_libs(const platform::Host& host, const std::string& lib,
                                            const std::string& setting, const fs::path& root) {
  // A given setting is returned without checking that the file exists, and it wins even when lib
  // is empty.
  if (auto given = trim(setting); !given.empty()) return fs::path(std::string(given));
  if (lib.empty()) return std::nullopt;
  for (const fs::path& dir : {deps_dir(host) / "lib", brew_prefix(root) / "lib"})
    if (auto f = dylib_in(dir, lib)) return f;
  return std::nullopt;
}

std::optional<fs::path> ffmpeg_libs(const platform::Host& host, const std::string& lib,
                                    const std::string& setting) {
  return ffmpeg_libs(host, lib, setting, kSystemRoot);
}

std::optional<std::string> command_stdout(platform::Command cmd) {
  // Replaces whatever error redirection the caller had set; cmd is taken by value, so the caller's
  // own copy is unaffected.
  cmd.err = platform::Redirect::Null();
  auto run = platform::run_capture(std::move(cmd));
  if (!run || !run->status.success() || !valid_utf8(run->out)) return std::nullopt;
  return std::move(run->out);
}

}  // namespace tor::settings
