#include "utilities/utilities.hpp"

#include <sys/stat.h>

#include <iterator>

#include "common/text.hpp"
#include "config/build.hpp"
#include "settings/extra_env.hpp"
#include "game/running.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "settings/locations.hpp"

namespace tor::utilities {

namespace {

platform::Command tool_command(const platform::Host& host, platform::Tool t,
                               std::vector<std::string> args) {
  platform::Command c;
  c.program = platform::tool(t);
  c.args = std::move(args);
  c.env = platform::Env::inherit(host);
  c.out = platform::Redirect::Null();
  c.err = platform::Redirect::Null();
  return c;
}

constexpr const char* kScreensScript =
    "ObjC.import('AppKit'); JSON.stringify($.NSScreen.screens.js.map(s => s.localizedName.js))";

}  // namespace

Result<void> reveal(const platform::Host& host, const fs::path& path) {
  // Only an absolute path, so what reaches the opener (the path or its parent) is always a path:
  // never an address ("https:…", "javascript:…") the opener would follow, nor an option ("-a…").
  if (!path.is_absolute())
    return err(Code::bad_arguments, path_text(path) + ": not an absolute path");
  std::error_code ec;
  auto st = fs::status(path, ec);
  std::vector<std::string> args;
  if (ec || !fs::exists(st)) {
    fs::path folder = path.has_parent_path() ? path.parent_path() : path;
    args = platform::reveal_args(folder, false);
  } else if (fs::is_directory(st) && path.extension() != ".app") {
    args = platform::reveal_args(path, false);
  } else {
    args = platform::reveal_args(path, true);
  }
  return platform::start_detached(tool_command(host, platform::Tool::open, std::move(args)));
}

namespace {

// "." and ".." segments of an absolute path resolved the way a browser does.
std::string without_dot_segments(std::string_view path) {
  std::vector<std::string> kept;
  bool trailing = false;
  auto segments = split(path.substr(1), '/');
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string& seg = segments[i];
    const bool last = i + 1 == segments.size();
    if (seg == "." || seg == "..") {
      if (seg == ".." && !kept.empty()) kept.pop_back();
      trailing = last;
      continue;
    }
    kept.push_back(seg);
    trailing = false;
  }
  std::string out = "/";
  for (size_t i = 0; i < kept.size(); ++i) out += (i ? "/" : "") + kept[i];
  if (trailing && !kept.empty()) out += '/';
  return out;
}

}  // namespace

std::optional<std::string> normalised_url(const std::string& url) {
  // An encoded dot is a dot segment to the browser but not to a prefix test; a backslash is a
  // slash to it. Neither is in any address the page opens.
  if (url.find('\\') != std::string::npos) return std::nullopt;
  for (size_t i = url.find('%'); i != std::string::npos; i = url.find('%', i + 1))
    if (i + 2 < url.size() && url[i + 1] == '2' && (url[i + 2] == 'e' || url[i + 2] == 'E'))
      return std::nullopt;
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return std::nullopt;
  auto path_start = url.find_first_of("/?#", scheme + 3);
  if (path_start == std::string::npos || url[path_start] != '/') return url;
  auto path_end = url.find_first_of("?#", path_start);
  if (path_end == std::string::npos) path_end = url.size();
  return url.substr(0, path_start) +
         without_dot_segments(std::string_view(url).substr(path_start, path_end - path_start)) +
         url.substr(path_end);
}

std::optional<std::string> allowed_url(const std::string& url) {
  // One of the System Settings panes the launcher names itself, exactly as it names it.
  if (platform::is_settings_pane(url)) return url;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  // Non-ASCII white space (no-break space, line separators, …) is refused as well.
  if (trim(url).size() != url.size()) return std::nullopt;
  for (const char* ws : {"\xC2\x85", "\xC2\xA0", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE3\x80\x80"})
    if (url.find(ws) != std::string::npos) return std::nullopt;
  auto normal = normalised_url(url);
  if (!normal) return std::nullopt;
  for (auto prefix : config::open_url_prefixes)
    if (normal->starts_with(prefix)) return normal;
  return std::nullopt;
}

bool url_allowed(const std::string& url) {
  return allowed_url(url).has_value();
}

Result<void> open_url(const platform::Host& host, const std::string& url) {
  auto normal = allowed_url(url);
  if (!normal) return err(Code::bad_arguments, url + ": not a link this app opens");
  // The opener gets the address exactly as it was checked.
  return platform::start_detached(tool_command(host, platform::Tool::open, {*normal}));
}

std::vector<std::string> list_screens(const platform::Host& host) {
  auto c = tool_command(host, platform::Tool::osascript, {"-l", "JavaScript", "-e", kScreensScript});
  auto out = settings::command_stdout(std::move(c));
  if (!out) return {};
  auto j = json::parse(trim(*out), nullptr, false);
  if (!j.is_array()) return {};
  std::vector<std::string> names;
  for (const auto& e : j) {
    if (!e.is_string()) return {};
    names.push_back(e.get<std::string>());
  }
  return names;
}

Usage dir_usage(const fs::path& folder) {
  Usage u;
  for (const auto& [rel, full] : platform::walk(folder)) {
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) continue;
    u.bytes += static_cast<uint64_t>(st.st_size);
    u.files += 1;
  }
  return u;
}

std::optional<uint64_t> free_gb(const platform::Host& host, const fs::path& path) {
  platform::Command c;
  c.program = platform::tool(platform::Tool::df);
  c.args = {"-k", path.string()};
  c.env = platform::Env::inherit(host);
  auto out = settings::command_stdout(std::move(c));
  if (!out) return std::nullopt;
  auto lines = split(*out, '\n');
  if (lines.size() < 2) return std::nullopt;
  std::vector<std::string> fields;
  std::string cur;
  for (char ch : lines[1]) {
    if (ch == ' ' || ch == '\t') {
      if (!cur.empty()) fields.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += ch;
    }
  }
  if (!cur.empty()) fields.push_back(cur);
  if (fields.size() < 4 || fields[3].empty()) return std::nullopt;
  uint64_t blocks = 0;
  for (char ch : fields[3]) {
    if (ch < '0' || ch > '9') return std::nullopt;
    if (blocks > (UINT64_MAX - 9) / 10) return std::nullopt;
    blocks = blocks * 10 + static_cast<uint64_t>(ch - '0');
  }
  return blocks >> 20;
}

std::optional<fs::path> shader_cache_dir(const platform::Host& host, const settings::Settings& s) {
  if (auto u = settings::extra_var(s.extraEnv, "PS3_SHADER_CACHE")) {
    if (u->empty() || *u == "0") return std::nullopt;
    return fs::path(*u);
  }
  if (!s.shaderCache) return std::nullopt;
  return settings::play_dir(host, s) / "shadercache";
}

ShaderCache shader_cache_info(const platform::Host& host, const settings::Settings& s) {
  ShaderCache c;
  c.path = shader_cache_dir(host, s);
  if (c.path) {
    auto u = dir_usage(*c.path);
    c.bytes = u.bytes;
    c.files = u.files;
  }
  return c;
}

namespace {

// The folder as the file system resolves it (links in the existing part followed), or its plain
// lexical form when that cannot be worked out.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  auto r = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : r;
}

// `outer` is `inner` or one of the folders holding it.
bool holds(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

}  // namespace

Result<void> clearable_cache_dir(const platform::Host& host, const settings::Settings& s,
                           const fs::path& dir) {
  // The location comes from a free-text variable: removing it must never reach the user's own
  // folders or the launcher's. A relative path would depend on the launcher's working folder.
  auto refuse = [&] {
    return err(Code::not_clearable,
               path_text(dir) + ": not a folder the launcher clears (it holds your files)",
               {{"path", path_text(dir)}});
  };
  if (!dir.is_absolute())
    return err(Code::not_clearable, path_text(dir) + ": not an absolute path",
               {{"path", path_text(dir)}});
  const fs::path target = resolved(dir);
  if (target == target.root_path()) return refuse();
  std::vector<fs::path> kept = {settings::data_root(host)};
  if (auto home = host.var("HOME"); home && !home->empty()) kept.emplace_back(*home);
  if (auto port = settings::port_root(host, s)) kept.push_back(*port);
  for (const auto& k : kept)
    if (holds(target, resolved(k)) || holds(dir.lexically_normal(), k.lexically_normal()))
      return refuse();
  return {};
}

Result<ShaderCache> shader_cache_clear(const platform::Host& host, game::GameState& game,
                                       const settings::Settings& s) {
  if (game::game_busy(host, game))
    return err(Code::game_running,
               "the game is running: close it before clearing the shader cache");
  auto dir = shader_cache_dir(host, s);
  if (dir)
    if (auto ok = clearable_cache_dir(host, s, *dir); !ok) return ok.failure();
  if (dir && platform::present(*dir))
    if (auto r = platform::remove_tree(*dir); !r) return r.failure();
  return shader_cache_info(host, s);
}

}  // namespace tor::utilities
