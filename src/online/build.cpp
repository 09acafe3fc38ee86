/*
 * Finds the pieces of the online build, describes the job that makes them, reads its recorded
 * outcome and fills the online play tree. resolve_online looks only at which files exist, not at
 * their contents. prepare_online_dir uses clone_tree_at first for the campaign's data, when the
 * tree still needs it, and then for the update, which has to come second. update_files serves both
 * sides: it decides whether an update counts as complete and what the first copy leaves out.
 */
#include "online/build.hpp"

#include <sys/stat.h>

#include "common/text.hpp"
#include "game/launch.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"

namespace tor::online {

namespace {

std::optional<fs::path> first_file(const fs::path& port,
                                   std::initializer_list<std::string_view> rel) {
  for (auto r : rel)
    if (platform::is_file(port / r)) return port / r;
  return std::nullopt;
}

// One absent file is enough to reject the folder, so a half unpacked update is not taken for a
// whole one.
bool update_counts(const fs::path& dir) {
  for (const auto& f : update_files())
    if (!platform::is_file(dir / "game/BTUS40417" / f)) return false;
  return true;
}

std::optional<uint64_t> size_of(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

// A copy-on-write clone where the file system allows it (no data is copied on APFS); false when cp
// did not succeed, and the caller copies the ordinary way.
bool clone_file(const fs::path& from, const fs::path& to) {
  platform::Command c;
  c.program = platform::tool(platform::Tool::cp);
  c.args = platform::clone_args(from, to);
  c.env.set("PATH", "/bin:/usr/bin");
  return platform::succeeds(std::move(c));
}

}  // namespace

const std::vector<std::string>& update_files() {
  static const std::vector<std::string> files = {
      "PARAM.SFO", "USRDIR/EBOOT.BIN", "USRDIR/data/patch_01.psarc", "USRDIR/data/patch_03.psarc"};
  return files;
}

OnlineBuilds resolve_online(const fs::path& port) {
  OnlineBuilds b;
  b.eboot = first_file(port, {kOnlineGameExe});
  b.ebootElf = first_file(port, {kOnlineElf, kOnlineElfOld});
  b.host = first_file(port, {kOnlineHostExe, settings::kHostExe});
  // An incomplete folder at the first place does not hide a complete one at the old place.
  for (auto rel : {kUpdateDir, kUpdateDirOld}) {
    if (update_counts(port / rel)) {
      b.update = port / rel;
      break;
    }
  }
  // The update is left out of buildOk so that a caller can tell a missing build from a missing
  // update.
  b.buildOk = b.eboot && b.ebootElf && b.host;
  b.updateOk = b.update.has_value();
  if (!b.eboot) b.missing.emplace_back(kOnlineGameExe);
  if (!b.host) b.missing.emplace_back(kOnlineHostExe);
  if (!b.ebootElf) b.missing.emplace_back(kOnlineElf);
  if (!b.update) b.missing.emplace_back(kUpdateDir);
  return b;
}

std::optional<setup::InstallJob> online_install_job(const platform::Host& host,
                                                    const fs::path& port) {
  fs::path script = port / kBuildOnlineSh;
  if (!platform::is_file(script)) return std::nullopt;
  auto s = settings::load_settings_file(host);
  setup::InstallJob job;
  auto& c = job.command;
  c.program = platform::tool(platform::Tool::nice);
  // Niceness 10 lets other programs go first. Naming zsh as the program means the script file
  // needs no execute permission.
  c.args = {"-n", "10", platform::tool(platform::Tool::zsh), script.string()};
  c.cwd = port;
  c.env = platform::Env::inherit(host);
  c.env.set("PATH", settings::tool_path(host));
  c.env.set("TOR_DEPS", path_text(settings::deps_dir(host)));
  c.env.set("TERM", "dumb");
  // git fails instead of waiting for a password nobody can type.
  c.env.set("GIT_TERMINAL_PROMPT", "0");
  // Values inherited from the launcher's environment must not reach the script.
  for (const char* name : {"TOR_ROOT", "PS3MORPH_DIR", "TOR_V160"}) c.env.remove(name);
  c.out = platform::Redirect::Pipe();
  c.err = platform::Redirect::Pipe();
  if (s.jobs != 0) c.env.set("JOBS", std::to_string(s.jobs));
  settings::deps_build_env(host, c);
  job.sources = port;
  job.log = settings::data_root(host) / "install-online.log";
  job.label = std::string(kBuildOnlineSh);
  return job;
}

fs::path online_status_path(const platform::Host& host) {
  return settings::data_root(host) / "online-build.json";
}

json to_json(const OnlineBuildStatus& s) {
  return json{{"ok", s.ok}, {"code", s.code}, {"why", s.why}, {"at", s.at}};
}

std::optional<OnlineBuildStatus> read_online_status(const platform::Host& host) {
  auto text = platform::read_file(online_status_path(host));
  if (!text) return std::nullopt;
  auto j = parse_strict(*text);
  if (!j || !j->is_object()) return std::nullopt;
  OnlineBuildStatus s;
  // at throws on a missing key and get on a wrong type, so a partly filled status is never
  // returned.
  try {
    s.ok = j->at("ok").get<bool>();
    s.code = j->at("code").get<uint32_t>();
    s.why = j->at("why").get<std::string>();
    s.at = j->at("at").get<uint64_t>();
  } catch (const json::exception&) {
    return std::nullopt;
  }
  return s;
}

Result<void> prepare_online_dir(const fs::path& play, const fs::path& online, const fs::path& update) {
  for (const char* sub : {"dev_hdd0", "dev_hdd1", "logs"}) {
    std::error_code ec;
    fs::create_directories(online / sub, ec);
    if (ec) return file_error(online, ec);
  }
  fs::path target = online / "dev_hdd0/game/BTUS40417";
  // Seeding happens only while the online tree has no first-boot install; if the campaign has none
  // either, there is nothing to copy from.
  if (game::first_boot(online)) {
    if (game::first_boot(play)) return err(Code::online_install, std::string(kNoFirstBoot));
    // Were the campaign's version of such a file copied, one with the same size as its update
    // would look current in the second pass and stay.
    std::vector<fs::path> exclude(update_files().begin(), update_files().end());
    if (auto n = clone_tree_at(game::game_data_dir(play), target, {}, exclude); !n)
      return n.failure();
  }
  if (auto n = clone_tree_at(update / "game/BTUS40417", target, {}, {}); !n) return n.failure();
  return {};
}

Result<uint64_t> clone_tree_at(const fs::path& src, const fs::path& dest, const fs::path& rel,
                               const std::vector<fs::path>& exclude) {
  std::error_code ec;
  fs::directory_iterator it(src, ec);
  if (ec) return file_error(src, ec);
  uint64_t count = 0;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& e = *it;
    fs::path name = e.path().filename();
    fs::path target = dest / name;
    // r grows with the recursion from the top folder, for example USRDIR and then
    // USRDIR/EBOOT.BIN, which is the form the exclusions use.
    fs::path r = rel / name;
    std::error_code tec;
    // The link itself is typed, so symbolic links are neither followed nor copied.
    auto type = e.symlink_status(tec).type();
    if (tec) continue;
    bool excluded = false;
    for (const auto& x : exclude)
      if (r == x) excluded = true;  // path equality compares component by component
    if (excluded) continue;
    if (type == fs::file_type::directory) {
      auto n = clone_tree_at(e.path(), target, r, exclude);
      if (!n) return n;
      count += *n;
    } else if (type == fs::file_type::regular) {
      auto from = size_of(e.path());
      auto to = size_of(target);
      // Size alone decides: equal sizes count as the same file, whatever the contents, which keeps
      // repeated calls cheap.
      if (from && to && *from == *to) continue;
      if (!from && !to) continue;
      std::error_code mk;
      // Made only when a file goes in, so empty source folders leave no trace.
      fs::create_directories(dest, mk);
      if (mk) return file_error(dest, mk);
      std::error_code rm;
      fs::remove(target, rm);
      if (!clone_file(e.path(), target)) {
        std::error_code cp;
        fs::copy_file(e.path(), target, fs::copy_options::overwrite_existing, cp);
        if (cp)
          return file_error_as(
              path_text(e.path()) + " -> " + path_text(target) + ": " + cp.message(), target,
              cp.message());
      }
      ++count;
    }
  }
  return count;
}

}  // namespace tor::online
