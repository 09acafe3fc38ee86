/*
 * Turns the saved settings into a started online game, or into a refusal that says which
 * requirement was not met. online_run makes the checks in order and stops at the first that fails,
 * then fills an OnlinePlan whose environment comes from online_env. play_online wraps it for the
 * window: it asks for a start refusal first, plans, and takes the job lock only for the spawn. A
 * refusal travels as an OnlineRefusal, which can be read as a sentence, a short code or an Error.
 */
#include "online/launch.hpp"

#include <cstdio>

#include "common/text.hpp"
#include "config/build.hpp"
#include "disc/images.hpp"
#include "game/running.hpp"
#include "online/build.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "settings/locations.hpp"

namespace tor::online {

namespace {

// Plain range tests, so the answer depends neither on the locale nor on the sign of char, as
// std::isalpha would.
bool ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// The decrypted executable is the 01.60 one: its SHA-256 as shasum prints it is the expected one.
bool expected_elf(const platform::Host& host, const fs::path& elf) {
  // A shasum that cannot run, exits with a failure or prints nothing counts as a mismatch, so
  // online_run then answers with the build refusal.
  platform::Command c;
  c.program = platform::tool(platform::Tool::shasum);
  c.args = {"-a", "256", elf.string()};
  c.env = platform::Env::inherit(host);
  c.err = platform::Redirect::Null();
  auto r = platform::run_capture(std::move(c));
  if (!r || !r->status.success() || !valid_utf8(r->out)) return false;
  std::string_view out = r->out;
  // shasum prints the digest, blanks, then the file name; only the first word is compared. When no
  // blank follows it, the rest of the output is that word.
  size_t begin = out.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string_view::npos) return false;
  size_t end = out.find_first_of(" \t\r\n\f\v", begin);
  return out.substr(begin, end == std::string_view::npos ? end : end - begin) ==
         config::online_elf_sha256;
}

}  // namespace

// The switches over kind have no default, so a compiler can warn when a new Kind lacks its case;
// the return after each covers a value outside the enumerators.
std::string OnlineRefusal::describe() const {
  switch (kind) {
    case id:
      return "no online ID set, or not a valid one";
    case build:
      return "the 01.60 build is missing, or its EBOOT.elf is not the 01.60 one";
    case update:
      return "the 01.60 update's files are missing";
    case install:
      return "the campaign has not done its first boot's HDD install yet";
    case disc:
    case other:
      return cause.text;
  }
  return cause.text;
}

std::string OnlineRefusal::window_code() const {
  switch (kind) {
    case id:
      return "online-id";
    case build:
      return "online-build";
    case update:
      return "online-update";
    case install:
      return "online-install";
    case disc:
    case other:
      return cause.text;
  }
  return cause.text;
}

// The four fixed kinds use the window code as the error's text, so the log line of play_online
// shows "online-build" and not the sentence from describe.
Error OnlineRefusal::error() const {
  switch (kind) {
    case id:
      return err(Code::online_id, window_code());
    case build:
      return err(Code::online_build, window_code());
    case update:
      return err(Code::online_update, window_code());
    case install:
      return err(Code::online_install, window_code());
    case disc:
    case other:
      return cause;
  }
  return cause;
}

std::optional<std::string> valid_online_id(std::string_view setting) {
  std::string id = trim_copy(setting);
  // The length is tested first, so id[0] exists. " Ab_1 " is trimmed to "Ab_1" and accepted;
  // "1abc" fails on its first character and "Ab" on its length.
  if (id.size() < 3 || id.size() > 16 || !ascii_letter(id[0])) return std::nullopt;
  for (char c : id)
    if (!ascii_letter(c) && !ascii_digit(c) && c != '_' && c != '-') return std::nullopt;
  return id;
}

// Case-sensitive. PS3_NET_DNS is caught by its prefix, while the second list matches whole names
// only: TOR_LEVEL is forbidden, TOR_LEVEL_X would pass.
bool online_forbidden(std::string_view name) {
  static constexpr std::string_view kPrefixes[] = {"PAD_",     "PS3_NET_", "PS3_NP_",
                                                   "PS3_POKE", "PPU_POKE", "PPU_FORCE_READ"};
  static constexpr std::string_view kNames[] = {
      "PS3_ARGV",           "TOR_LEVEL",          "PSNR_SERVER",       "PS3_USER_ID",
      "PS3_VBLANK_HZ",      "PS3_HDD0_ROOT",      "PS3_HDD1_ROOT",     "PS3_BOOT_PATH",
      "PS3_OPEN_PSID",      "TOR_UNLOCK_FPS",     "TOR_MENU_60FPS",    "TOR_SPAWN_DATA",
      "TOR_SPAWN_KEEP",     "PS3_FLIP_MAX_HZ",    "PS3_USRDIR_BASE",   "TOR_GAME_VERSION",
      "PS3_FRAMECLOCK_US",  "GCM_FLIPCB_ONTICK",  "PS3_GAMEDATA_ROOT", "PS3_DISCGAME_BOOT",
      "PS3_USLEEP_SPIN_US", "PS3_GAMEDATA_ISNEW",
  };
  for (auto p : kPrefixes)
    if (name.starts_with(p)) return true;
  for (auto n : kNames)
    if (name == n) return true;
  return false;
}

game::EnvList online_env(const platform::Host& host, const settings::Settings& s,
                         const std::string& disc, const fs::path& online,
                         const controls::InputEnv& input) {
  game::EnvList env;
  // Filtering comes before the fixed values are added because online_forbidden matches those names
  // too; filtering afterwards would drop them.
  for (auto& [name, value] : game::launch_env(host, s, disc, online, input))
    if (!online_forbidden(name)) env.emplace_back(name, value);
  std::string server(config::online_server);
  env.emplace_back("PS3_HDD0_ROOT", path_text(online / "dev_hdd0"));
  env.emplace_back("PS3_HDD1_ROOT", path_text(online / "dev_hdd1"));
  env.emplace_back("PS3_BOOT_PATH", "/dev_hdd0/game/BTUS40417/USRDIR/EBOOT.BIN");
  env.emplace_back("PS3_GAMEDATA_ISNEW", "0");
  env.emplace_back("PS3_NET_ONLINE", "1");
  env.emplace_back("PS3_NP_SIGNIN", "1");
  // Trimmed again because the setting is stored as typed; its validity is not tested here,
  // online_run has done that before.
  env.emplace_back("PS3_NP_ONLINE_ID", trim_copy(s.onlineId));
  env.emplace_back("PS3_NET_DNS", server);
  env.emplace_back("PS3_NET_HOSTS", std::string(config::online_host) + "=" + server);
  env.emplace_back("PS3_NET_ALLOW", std::string(config::online_addresses));
  env.emplace_back("PS3_NET_LOCAL_IP", "192.168.1.100");
  env.emplace_back("PS3_NET_NO_UPNP", "1");
  return env;
}

std::variant<OnlinePlan, OnlineRefusal> online_run(const platform::Host& host,
                                                   const settings::Settings& s) {
  using R = OnlineRefusal;
  // The cheap checks come first, then hashing the executable, then preparing the tree, and the
  // disc last, so a refusal for an earlier reason comes before any image is attached.
  if (!valid_online_id(s.onlineId)) return R{R::id, {}};
  auto port = settings::port_root(host, s);
  if (!port) return R{R::build, {}};
  auto online = resolve_online(*port);
  if (!online.buildOk) return R{R::build, {}};
  if (!online.update) return R{R::update, {}};
  // Dereferencing ebootElf relies on buildOk, tested above, meaning that the file was found.
  if (!expected_elf(host, *online.ebootElf)) return R{R::build, {}};
  fs::path o = settings::online_dir(host, s);
  fs::path p = settings::play_dir(host, s);
  if (auto ready = prepare_online_dir(p, o, *online.update); !ready) {
    // Only this code means the campaign's first-boot install is absent; other failures keep their
    // own error and text.
    if (ready.code() == Code::online_install) return R{R::install, {}};
    return R{R::other, ready.failure()};
  }
  auto disc = disc::player_disc(host, s);
  if (!disc) return R{R::disc, disc.failure()};
  (void)game::sync_before_start(host, s, nullptr);
  // Filled by hand from the online outputs, so that launch_argv builds the command line for the
  // online executable and not the campaign's.
  settings::Builds b;
  b.root = *port;
  b.host = online.host;
  b.eboot = online.eboot;
  b.ebootElf = online.ebootElf;
  b.ok = true;
  auto argv = game::launch_argv(host, s, b);
  if (!argv) return R{R::other, argv.failure()};

  OnlinePlan plan;
  plan.run.argv = std::move(*argv);
  plan.run.env = online_env(host, s, path_text(disc->root), o, controls::input_env(host));
  // This goes through the launcher's own environment, which the filter in online_env does not
  // cover. A name such as PS3_NET_DNS can be in both clear and env. Names that are not valid UTF-8
  // are skipped.
  for (const auto& [name, value] : host.env)
    if (valid_utf8(name) && online_forbidden(name)) plan.run.clear.push_back(name);
  plan.run.play = o;
  plan.run.disc = disc->root;
  plan.run.port = *port;
  plan.run.builds = b;
  plan.run.online = true;
  plan.mounted = disc->image;
  return plan;
}

Result<OnlineStarted> play_online(const game::SessionContext& ctx) {
  auto refused = [](Error answer) {
    std::fprintf(stderr, "[launcher] Play online refused: %s\n", answer.text.c_str());
    return answer;
  };
  if (auto refusal = game::start_refusal(ctx)) return refused(std::move(*refusal));
  // Created only once the start was not refused, and alive until the function returns, whether
  // planning, spawning or neither fails.
  game::GateRelease release(*ctx.game);
  auto planned = online_run(ctx.host, settings::load_settings_file(ctx.host));
  if (auto* r = std::get_if<OnlineRefusal>(&planned)) return refused(r->error());
  auto& plan = std::get<OnlinePlan>(planned);
  // Taken after planning, so the lock is not held while the executable is hashed and the tree
  // prepared.
  auto job = ctx.game->job.lock();
  auto logs = game::spawn_game(ctx, job, plan.run);
  if (!logs) {
    // The lock may already have been given up during the spawn, and unlocking one that is not
    // owned is an error, hence the test.
    if (job.owns_lock()) job.unlock();
    return refused(logs.failure());
  }
  std::fprintf(stderr, "[launcher] Play online: started, log %s\n", path_text(logs->log).c_str());
  return OnlineStarted{std::move(*logs), plan.mounted};
}

}  // namespace tor::online
