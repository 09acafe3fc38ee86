/*
 * Collects update information by running git in the port's checkout and curl against the release
 * API. check_updates joins the two: it finds the port through the settings, has sources describe
 * the checkout, and compares the build time with the last commit to the source folders. Inside
 * sources the order matters, since the fetch and the ahead and behind counts need the upstream
 * found before them. Failures end up as error texts or default values in the answer, so one
 * failing part does not hide the others.
 */
#include "updates/updates.hpp"

#include <charconv>

#include "common/text.hpp"
#include "config/build.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"

namespace tor::updates {

namespace {

// The folder goes in through -C ahead of the subcommand, so git works there and this process keeps
// its own working folder.
platform::Command git_command(const platform::Host& host, const fs::path& folder,
                              const std::vector<std::string>& args) {
  platform::Command c;
  c.program = platform::tool(platform::Tool::git);
  c.args = {"-C", folder.string()};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.env = platform::Env::inherit(host);
  // Makes git fail when it would need a user name or password; otherwise it could sit waiting at a
  // terminal nobody watches.
  c.env.set("GIT_TERMINAL_PROMPT", "0");
  return c;
}

// The whole text has to be one number: "12" gives 12, while "12x", an empty text and an overflow
// give 0. Callers cannot tell a real 0 from an unreadable one.
int64_t number_or_zero(std::string_view s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty() ? v : 0;
}

// The part of a spawn error after the program name the spawner puts in front.
std::string without_program(const std::string& e, const std::string& program) {
  // For the program "git", "git: cannot start" becomes "cannot start". Callers put a short name in
  // front again, so the message does not carry the name twice.
  std::string prefix = program + ": ";
  return e.starts_with(prefix) ? e.substr(prefix.size()) : e;
}

// Unlike number_or_zero this keeps failure apart from 0, so "1.x" is refused and not read as 1.0.
// A sign or a value above 4294967295 is refused too.
std::optional<uint32_t> part(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// A null or a value of another type counts as absent, so an odd reply cannot make get() throw.
std::optional<std::string> string_member(const json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<std::string> git(const platform::Host& host, const fs::path& folder,
                               const std::vector<std::string>& args) {
  auto c = git_command(host, folder, args);
  c.err = platform::Redirect::Null();
  auto r = platform::run_capture(std::move(c));
  if (!r || !r->status.success()) return std::nullopt;
  // git ends its output with a newline; without the trim the comparison with "true" in sources
  // would not match.
  return trim_copy(lossy_utf8(r->out));
}

Sources sources(const platform::Host& host, const fs::path& folder, bool online) {
  Sources s;
  // An empty optional also differs from "true", so a failed git run and a folder outside a work
  // tree both return the defaults with git = false.
  if (git(host, folder, {"rev-parse", "--is-inside-work-tree"}) != "true") return s;
  s.git = true;
  auto text = [&](std::vector<std::string> args) { return git(host, folder, args).value_or(""); };
  auto number = [&](std::vector<std::string> args) {
    auto v = git(host, folder, args);
    return v ? number_or_zero(*v) : 0;
  };
  s.branch = text({"rev-parse", "--abbrev-ref", "HEAD"});
  s.commit = text({"rev-parse", "--short", "HEAD"});
  s.subject = text({"log", "-1", "--format=%s"});
  s.commitTime = number({"log", "-1", "--format=%ct"});
  // Only commits touching these three folders count, so a change to the documentation does not
  // make a build look old. Without such a commit the time stays 0.
  s.sourcesTime = number({"log", "-1", "--format=%ct", "--", "port", "patches", "tools"});
  if (auto st = git(host, folder, {"status", "--porcelain", "--untracked-files=no"})) {
    // The output is trimmed, so an empty text has no lines and every other text one per "\n" + 1.
    if (!st->empty()) s.dirty = static_cast<int64_t>(split(*st, '\n').size());
  }
  // A branch without an upstream ends here with no error set: there is nothing to fetch or count
  // against.
  s.upstream = git(host, folder, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  if (!s.upstream) return s;
  if (online) {
    // The remote is what comes before the first "/" (origin/feature/x fetches origin).
    size_t slash = s.upstream->find('/');
    std::string remote = slash == std::string::npos ? "origin" : s.upstream->substr(0, slash);
    // Built directly and not through git(), which throws away the error text needed below.
    auto c = git_command(host, folder, {"fetch", "--quiet", remote});
    // GIT_TERMINAL_PROMPT does not reach ssh, which asks for passwords itself; batch mode makes it
    // fail instead.
    c.env.set("GIT_SSH_COMMAND", "ssh -o BatchMode=yes -o ConnectTimeout=10");
    auto r = platform::run_capture(std::move(c), true);
    if (!r) {
      s.error = "git: " + without_program(r.error(), platform::tool(platform::Tool::git));
    } else if (!r->status.success()) {
      std::string e = trim_copy(lossy_utf8(r->err));
      auto nl = e.rfind('\n');
      // Only the last line is kept. The text was trimmed before the search, so rfind does not stop
      // at a closing newline.
      s.error = e.empty() ? "git fetch failed"
                          : trim_copy(nl == std::string::npos ? e : e.substr(nl + 1));
    } else {
      s.fetched = true;
    }
  }
  // Also reached offline and after a failed fetch; the counts then refer to the upstream as last
  // fetched. HEAD is the left side, so "2\t5" means 2 ahead and 5 behind.
  if (auto counts = git(host, folder, {"rev-list", "--left-right", "--count", "HEAD...@{u}"})) {
    std::vector<std::string> words;
    for (auto& w : split(*counts, '\t'))
      for (auto& x : split(w, ' '))
        if (!trim(x).empty()) words.push_back(trim_copy(x));
    if (words.size() > 0) s.ahead = number_or_zero(words[0]);
    if (words.size() > 1) s.behind = number_or_zero(words[1]);
  }
  return s;
}

std::optional<Version> parse_version(std::string_view text) {
  std::string_view t = trim(text);
  while (!t.empty() && t.front() == 'v') t.remove_prefix(1);
  // Cut before splitting, so dots in a suffix do not count: "7+build.5" becomes "7". Parts after
  // the third are ignored.
  t = t.substr(0, t.find_first_of("-+"));
  auto parts = split(t, '.');
  if (parts.empty()) return std::nullopt;
  Version v{0, 0, 0};
  auto major = part(parts[0]);
  if (!major) return std::nullopt;
  std::get<0>(v) = *major;
  if (parts.size() > 1) {
    auto minor = part(parts[1]);
    if (!minor) return std::nullopt;
    std::get<1>(v) = *minor;
  }
  if (parts.size() > 2) {
    auto patch = part(parts[2]);
    if (!patch) return std::nullopt;
    std::get<2>(v) = *patch;
  }
  return v;
}

std::string releases_api(const platform::Host& host) {
  if (auto v = host.var("TOR_RELEASES_API"); v && !trim(*v).empty()) return trim_copy(*v);
  return std::string(config::releases_api);
}

AppUpdate check_app(const platform::Host& host, const std::string& current) {
  AppUpdate a;
  a.current = current;
  // Empty and "0" leave the check on; any other value turns it off before curl is started.
  if (auto off = host.var("TOR_NO_UPDATE_CHECK"); off && !off->empty() && *off != "0") {
    a.disabled = true;
    return a;
  }
  std::string url = releases_api(host);
  while (url.ends_with('/')) url.pop_back();
  url += "/repos/" + std::string(config::releases_repo) + "/releases/latest";
  platform::Command c;
  c.program = platform::tool(platform::Tool::curl);
  // -f turns an HTTP error into a failing exit code, which the 404 test below relies on, and -S
  // keeps the message although -s silences the progress output.
  c.args = {"-fsSL", "--max-time",        "15", "-H", "Accept: application/vnd.github+json",
            "-A",    "torvane2-launcher", url};
  c.env = platform::Env::inherit(host);
  auto r = platform::run_capture(std::move(c), true);
  if (!r) {
    a.error = "curl: " + without_program(r.error(), platform::tool(platform::Tool::curl));
    return a;
  }
  if (!r->status.success()) {
    std::string e = lossy_utf8(r->err);
    // A repository without a published release answers 404.
    a.error = e.find("404") != std::string::npos ? std::string("no release yet") : trim_copy(e);
    return a;
  }
  json release;
  try {
    release = json::parse(r->out);
  } catch (const json::exception& e) {
    a.error = e.what();
    return a;
  }
  if (auto tag = string_member(release, "tag_name"); tag && !tag->empty())
    a.latest = lossy_utf8(*tag);
  if (auto u = string_member(release, "html_url")) a.url = lossy_utf8(*u);
  if (auto b = string_member(release, "body")) a.notes = first_chars(lossy_utf8(*b), kNotesChars);
  if (a.latest) {
    auto latest = parse_version(*a.latest);
    auto cur = parse_version(current);
    // Numbers are compared part by part, so 0.10.0 is newer than 0.9.0. If either text is not a
    // version, newer stays false.
    a.newer = latest && cur && *latest > *cur;
  }
  return a;
}

UpdateInfo check_updates(const platform::Host& host, bool online) {
  UpdateInfo u;
  auto s = settings::load_settings_file(host);
  if (auto port = settings::port_root(host, s)) {
    auto builds = settings::resolve_builds(*port);
    u.sources = sources(host, *port, online);
    u.builtAt = builds.builtAt;
    // A build time of 0 never asks for a rebuild. The cast keeps the comparison signed, as
    // sourcesTime is.
    u.rebuildNeeded = u.builtAt != 0 && static_cast<int64_t>(u.builtAt) < u.sources.sourcesTime;
  }
  if (online) {
    u.app = check_app(host, std::string(config::version));
  } else {
    u.app.current = std::string(config::version);
  }
  return u;
}

}  // namespace tor::updates
