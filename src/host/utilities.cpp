/*
 * Small desktop services: showing paths, opening links, naming screens, measuring free space, and
 * reporting or clearing the shader cache. Work with the system goes through command line tools
 * given as argument lists. Tools that show something are started detached, while queries wait for
 * the output and turn what they cannot parse into an empty answer. The cache functions take the
 * folder from shader_cache_dir, so reporting and clearing agree on it.
 */
#include "host/utilities.hpp"

#include <sys/stat.h>

#include "common/text.hpp"
#include "config/build.hpp"
#include "game/extra_env.hpp"
#include "game/running.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "settings/locations.hpp"

namespace tor::host {

namespace {

// The arguments stay a list and no shell is named, so spaces and quotes in a path or URL need no
// escaping.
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

Status reveal(const platform::Host& host, const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  std::vector<std::string> args;
  // A path that is gone leads to its parent: for a missing /a/b/c.png the folder /a/b is opened.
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

bool url_allowed(const std::string& url) {
  // unsigned char keeps bytes from 0x80 up positive; as signed values they would fall under 0x20
  // and every non-ASCII link would be refused.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;
  // Non-ASCII white space (no-break space, line separators, …) is refused as well.
  if (trim(url).size() != url.size()) return false;
  for (const char* ws : {"\xC2\x85", "\xC2\xA0", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE3\x80\x80"})
    if (url.find(ws) != std::string::npos) return false;
  for (auto prefix : config::open_url_prefixes)
    if (url.starts_with(prefix)) return true;
  return false;
}

Status open_url(const platform::Host& host, const std::string& url) {
  if (!url_allowed(url)) return err(url + ": not a link this app opens");
  return platform::start_detached(tool_command(host, platform::Tool::open, {url}));
}

std::vector<std::string> list_screens(const platform::Host& host) {
  auto c = tool_command(host, platform::Tool::osascript, {"-l", "JavaScript", "-e", kScreensScript});
  auto out = settings::command_stdout(std::move(c));
  if (!out) return {};
  // With exceptions off, bad JSON gives a discarded value, which is no array and ends in the empty
  // list.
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
    // lstat counts a link by its own size, not its target's; a file that vanished since the walk
    // is skipped.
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
  // df prints a heading, then the line for the file system, whose fourth field is the available
  // space in 1024-byte blocks.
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
    // Stops before blocks * 10 + 9 could pass the 64-bit range.
    if (blocks > (UINT64_MAX - 9) / 10) return std::nullopt;
    blocks = blocks * 10 + static_cast<uint64_t>(ch - '0');
  }
  // 2^20 blocks of 1 KiB make 1 GiB, rounded down: 52428800 blocks give 50.
  return blocks >> 20;
}

json to_json(const ShaderCache& c) {
  return {{"path", c.path ? json(path_text(*c.path)) : json(nullptr)},
          {"bytes", c.bytes},
          {"files", c.files}};
}

std::optional<fs::path> shader_cache_dir(const platform::Host& host, const settings::Settings& s) {
  // The extra variable beats the setting both ways: empty or 0 turns the cache off even when
  // enabled, any other value is the folder even when disabled.
  if (auto u = game::extra_var(s.extraEnv, "PS3_SHADER_CACHE")) {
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

Result<ShaderCache> shader_cache_clear(const platform::Host& host, app::AppState& state,
                                       const settings::Settings& s) {
  if (game::game_busy(host, state))
    return err("the game is running: close it before clearing the shader cache");
  if (auto dir = shader_cache_dir(host, s); dir && platform::present(*dir)) {
    std::error_code ec;
    fs::remove_all(*dir, ec);
    if (ec) return err(path_error(*dir, ec));
  }
  // An absent folder is no error; the usage is measured afresh either way.
  return shader_cache_info(host, s);
}

}  // namespace tor::host
