/*
 * Sets the game up or starts it from a console, with no window involved. Setup checks the disc
 * copy, takes the build lock, mounts and remembers the disc, checks the tools, pulls sources, runs
 * the install job and then the online step. A failed step stores its kind and exit code, and the
 * run leaves through one closing method that prints them. Long steps wait for their job and for a
 * stop signal together, so the signal is asked about before their result is judged. Playing ends
 * in an exec that replaces this process, so code after that exec deals with failure only.
 */
#include "headless/prepare.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <future>

#include "common/text.hpp"
#include "config/build.hpp"
#include "disc/copy.hpp"
#include "disc/images.hpp"
#include "game/playtime.hpp"
#include "headless/online.hpp"
#include "headless/stop.hpp"
#include "online/build.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"
#include "setup/build_lock.hpp"
#include "setup/prereqs.hpp"
#include "updates/updates.hpp"

namespace tor::headless {

using namespace setup;

namespace {

// The pattern pgrep -f matches against command lines: the campaign's or the online build's game.
constexpr const char* kGamePattern = "BTUS40417(_v160)?/TorvaneRecomp( |$)";

// Works on its own copy, so the text can be continued inside a longer sentence: "Build failed.."
// becomes "Build failed", and a text of stops only becomes empty.
std::string without_trailing_stops(std::string m) {
  while (!m.empty() && m.back() == '.') m.pop_back();
  return m;
}

// The prepare mode's console and its outcome so far.
class Prepare {
 public:
  explicit Prepare(const platform::Host& host) : host_(host) {}

  int run(const std::optional<std::string>& game);

 private:
  // Reports a failure where it happens; the run then ends with this kind.
  void fail(const std::string& text, Exit::Kind kind) {
    reporter_.fail(text);
    // Kind and code change together, because the closing line prints the number from one and the
    // text from the other. A later failure replaces an earlier one.
    kind_ = kind;
    code_ = Exit::code(kind);
  }
  // False means the failure is already reported; the caller only has to finish.
  bool take_lock();
  // Returns no result and sets no failure: without a pull, the build goes on with the sources
  // already there.
  void update_sources();
  // A stop signal came: the run ends here as an unfinished build (set up again, it continues
  // where it stopped). Any job it ran is gone by now.
  bool stopped() {
    int sig = stop_signal();
    if (sig == 0) return false;
    fail("The setup was stopped (" + signal_name(sig) +
             "), and its build with it. Set the game up again to continue where it stopped.",
         Exit::build);
    return true;
  }
  int finish();

  // Held by reference, so the host must outlive this object.
  const platform::Host& host_;
  // Empty until the lock is taken partway through the run. A member, so that it outlasts the call
  // that takes it.
  std::optional<setup::BuildLock> lock_;
  Reporter reporter_;
  Exit::Kind kind_ = Exit::done;
  int code_ = 0;
};

bool Prepare::take_lock() {
  // Held until the process ends; the same lock as a window's install, rebuild or source pull.
  auto taken = setup::BuildLock::take(host_);
  if (!taken) {
    if (taken.failure().code == Code::job_running)
      fail("Another setup of Torvane 2 is already running.", Exit::busy);
    else
      fail("Couldn't write the launcher's folder: " + taken.error(), Exit::launcher);
    return false;
  }
  lock_.emplace(std::move(*taken));
  return true;
}

void Prepare::update_sources() {
  auto s = settings::load_settings_file(host_);
  auto port = settings::port_root(host_, s);
  if (!port || !platform::is_file(*port / settings::kRebuildSh)) return;
  // The error codes keep canonical from throwing on a path that doesn't exist. Both sides are
  // resolved, so a symlink or a ".." in one of them doesn't make the same folder look different.
  std::error_code a, b;
  fs::path real_port = fs::canonical(*port, a);
  fs::path real_src = fs::canonical(settings::src_dir(host_), b);
  // Only the launcher's own clone is pulled; a user's checkout elsewhere is theirs to update.
  if (a || b || real_port != real_src) return;
  auto state = updates::sources(host_, *port, false);
  if (!state.git || !state.upstream || state.dirty != 0) return;

  reporter_.say("Getting the newest sources", 0.03);
  say("$ git -C " + path_text(*port) + " pull --ff-only");
  auto cmd = pull_command(host_, *port);
  // Stays -1 when git can't even be started, so the closing message covers that case as well as a
  // failed pull.
  int code = -1;
  auto child = platform::spawn(cmd);
  if (!child) {
    std::string e = child.error();
    // The error may begin with the program's path, which would repeat the "git: " printed here:
    // "/usr/bin/git: not found" is shown as "git: not found".
    std::string prefix = cmd.program + ": ";
    say("git: " + (e.starts_with(prefix) ? e.substr(prefix.size()) : e));
  } else {
    std::promise<int> exit;
    auto done = exit.get_future();
    // Read before the child is moved into the waiter below; afterwards this is the only handle
    // left for stopping the pull and waiting for its group.
    pid_t group = child->pid();
    std::thread waiter(stream_output(std::move(*child), -1, std::make_shared<Lines>(std::move(exit))),
                       StopToken{});
    // The exit code arrives through the promise given to the output's sink. The thread is joined
    // and the group waited out before returning, so nothing of the pull still changes the sources
    // when the build starts.
    code = wait_or_stop(done, group);
    waiter.join();
    wait_group_gone(group);
  }
  if (code != 0)
    say("Couldn't get the newest sources (no connection?): building the ones already here.");
}

// Each return goes through finish, so the exit code is explained on the console wherever the run
// ends. The copy is checked first, before the lock is taken or anything is mounted or remembered.
int Prepare::run(const std::optional<std::string>& game) {
  reporter_.say("Checking your copy of the game", 0);
  if (!game) {
    fail("No copy of the game given: --game <your Torvane 2 BTUS40417 disc image or folder>.",
         Exit::copy);
    return finish();
  }
  auto copy = disc::check_copy(*game);
  if (!copy) {
    fail(copy.error(), Exit::copy);
    return finish();
  }
  // With version 1.00 the line ends in "(BTUS40417, version 1.00)"; a copy that tells no version
  // gives just "(BTUS40417)".
  say("Your copy: " + *game + " (BTUS40417" +
      (copy->version.empty() ? std::string() : ", version " + copy->version) + ")");
  // Another version of the disc is not refused (the port may cope), but a caller showing only
  // the progress line must not learn it from a failed build.
  if (!copy->version.empty() && copy->version != disc::kDiscVersion)
    reporter_.say("Your copy is version " + copy->version + ", not the " + disc::kDiscVersion +
                      " this port is made for: the build may stop halfway or make a game that "
                      "doesn't run.",
                  0);
  // When the lock isn't taken, its failure is already set and the signal isn't asked about.
  if (!take_lock() || stopped()) return finish();
  if (game_running(host_)) {
    fail("Torvane 2 is running: close it, then set it up again.", Exit::busy);
    return finish();
  }
  // A copy that is a plain folder needs no mounting and goes straight to being remembered.
  if (std::holds_alternative<disc::ImageCopy>(copy->copy)) {
    reporter_.say("Mounting your disc image", 0.01);
    if (auto root = disc::attach_image(host_, *game); !root) {
      fail("Your disc image wouldn't mount: " + root.error(), Exit::copy);
      return finish();
    }
  }
  if (stopped()) return finish();
  auto root = disc::remember_disc(host_, *game);
  if (!root) {
    fail("Couldn't remember the disc in the launcher's settings: " + root.error(), Exit::launcher);
    return finish();
  }
  say("The disc: " + path_text(*root));

  reporter_.say("Checking Apple's Command Line Tools", 0.02);
  // Not installed but with a folder present means broken tools; with no folder they are simply
  // absent, which the next check handles by opening the installer.
  if (const auto clt = clt_state(host_); !clt.installed && clt.dir) {
    // Apple's installer takes broken tools for installed ones: only a reinstall helps.
    fail("Apple's Command Line Tools on this Mac are broken (a macOS update often does this): "
         "reinstall them (in Terminal: sudo rm -rf " +
             shell_quote(path_text(*clt.dir)) +
             " then xcode-select --install), then set the game up again.",
         Exit::needs);
    return finish();
  }
  if (!clt_installed(host_)) {
    // The installer is not waited for: both branches end the run with the same kind, and only the
    // advice differs.
    if (open_clt_installer(host_)) {
      fail(
          "Apple's Command Line Tools are needed: finish their installer (it just opened), then "
          "set "
          "the game up again.",
          Exit::needs);
    } else {
      fail(
          "Apple's Command Line Tools are needed: run xcode-select --install in Terminal, then set "
          "the game up again.",
          Exit::needs);
    }
    return finish();
  }

  // Comes after the tools check, since the git that macOS offers is part of the Command Line
  // Tools.
  update_sources();
  if (stopped()) return finish();

  reporter_.say("Starting the build", 0.04);
  auto planned = install_job(host_);
  if (auto* r = std::get_if<InstallRefusal>(&planned)) {
    if (r->code == "clt") {
      fail(
          "Apple's Command Line Tools are needed: run xcode-select --install, then set the game up "
          "again.",
          Exit::needs);
    } else if (r->code == "no-disc") {
      fail("Your disc isn't mounted: pick your disc image again.", Exit::copy);
    } else if (r->code == "rpcs3") {
      fail("Decrypting the game needs RPCS3 here: install it (" + rpcs3_site() +
               "), then set the game up again.",
           Exit::needs);
    } else {
      // A refusal without a case of its own carries its text in the code itself, so it is shown as
      // it is.
      fail(r->code, Exit::launcher);
    }
    return finish();
  }
  auto& job = std::get<InstallJob>(planned);
  // Copied out before the job is moved away; the output check and the online step below still need
  // it.
  fs::path sources = job.sources;
  auto outcome = run_job(std::move(job), install_plan(), reporter_);
  // Asked before the outcome is looked at: a job ended by a signal also comes back as failed, and
  // would otherwise be reported as a build error.
  if (stopped()) return finish();
  if (outcome) {
    fail(outcome->message, Exit::build);
    say("The install's log: " + path_text(settings::install_log_path(host_)));
    // The build kind set above is provisional. The failed step and the job's recent lines may
    // point to a more exact one, and both fields are replaced without printing the message again.
    kind_ = classify(outcome->job.failed, outcome->job.recent);
    code_ = Exit::code(kind_);
    return finish();
  }
  // A job that ended with 0 is not taken as proof: the files it should have made are looked up
  // too.
  auto builds = settings::resolve_builds(sources);
  if (!builds.ok) {
    std::string missing;
    for (const auto& m : builds.missing) missing += (missing.empty() ? "" : ", ") + m;
    fail("The build ended, but " + missing + " is missing.", Exit::build);
    return finish();
  }
  if (host_.var("TOR_NO_ONLINE") == "1") {
    if (auto l = reporter_.update(
            "Ready to play (the online version was left out: TOR_NO_ONLINE=1)", 1.0))
      say(*l);
    return finish();
  }
  std::string last;
  // A failure here doesn't go through fail, so the exit code stays 0: the campaign is playable.
  // The last line only names the code that starting online will end with.
  auto failure = prepare_online(host_, sources, reporter_);
  if (stopped()) return finish();
  if (failure) {
    last = "Ready to play the campaign. The online version isn't ready: " +
           without_trailing_stops(failure->message) + " (starting online says so, exit code " +
           std::to_string(Exit::code(failure->kind)) + "; set the game up again to try again)";
  } else {
    last = "Ready to play, online too";
  }
  if (auto l = reporter_.update(last, 1.0)) say(*l);
  return finish();
}

int Prepare::finish() {
  if (code_ != 0) say("Exit code " + std::to_string(code_) + ": " + std::string(Exit::text(kind_)));
  return code_;
}

}  // namespace

std::string rpcs3_site() {
  return std::string(config::url_rpcs3);
}

// Returns nothing when the job ended with 0, otherwise a message and the job's details. The
// caller's reporter is brought up to date from the sink on both paths, so later progress continues
// from what the job showed.
std::optional<RunOutcome> run_job(InstallJob job, const Plan& plan, Reporter& reporter,
                                  const Printer& out) {
  std::promise<int> exit;
  auto done = exit.get_future();
  // Shared, because the job's output, the ticker and this function all use the same sink.
  auto sink = std::make_shared<Headless>(plan, reporter, std::move(exit), out);
  auto spawned = spawn_install(std::move(job), sink);
  if (!spawned) {
    reporter = sink->reporter();
    RunOutcome o;
    o.job = sink->outcome();
    o.message = "Couldn't start it: " + spawned.error();
    return o;
  }
  int code;
  {
    std::thread waiter(std::move(spawned->waiter), StopToken{});
    Ticker ticker([sink] { sink->tick(); });
    code = wait_or_stop(done, spawned->pid);
    // The waiter is joined and the ticker stopped before the sink is finished and read, so neither
    // thread is still feeding it then.
    waiter.join();
    ticker.stop();
  }
  wait_group_gone(spawned->pid);
  sink->finish(code);
  reporter = sink->reporter();
  if (code == 0) return std::nullopt;
  RunOutcome o;
  o.job = sink->outcome();
  // The job's last own error says most. Without one, the message is built from the step that
  // failed: a step text "Compiling" with code 2 gives "Compiling failed (code 2)."
  if (!o.job.errors.empty()) {
    o.message = o.job.errors.back();
  } else {
    std::optional<std::string_view> marker;
    if (o.job.failed) marker = *o.job.failed;
    o.message = std::string(plan.text(marker)) + " failed (code " + std::to_string(code) + ").";
  }
  return o;
}

std::optional<Failure> use_game(const platform::Host& host,
                                const std::optional<std::string>& game) {
  // No copy given is no failure: the disc settings stay as they are.
  if (!game) return std::nullopt;
  auto copy = disc::check_copy(*game);
  if (!copy) return Failure{Exit::copy, copy.error()};
  if (std::holds_alternative<disc::ImageCopy>(copy->copy)) {
    if (auto root = disc::attach_image(host, *game); !root)
      return Failure{Exit::copy, "the disc image wouldn't mount: " + root.error()};
  }
  if (auto root = disc::remember_disc(host, *game); !root)
    return Failure{Exit::launcher, root.error()};
  return std::nullopt;
}

// pgrep exits with 0 only on a match. The pattern wants a space or the end after the program's
// name, so "BTUS40417/TorvaneRecomp --x" counts and "BTUS40417/TorvaneRecomp.log" doesn't.
bool game_running(const platform::Host& host) {
  platform::Command c;
  c.program = platform::tool(platform::Tool::pgrep);
  c.args = {"-f", kGamePattern};
  c.env = platform::Env::inherit(host);
  return platform::succeeds(std::move(c));
}

// Coming back at all means the game wasn't started; the reason is then already on stderr.
void exec_game(const platform::Host& host, const game::GameRun& run, bool keep_awake,
               std::string_view mode) {
  std::string m(mode);
  auto logs = game::session_log(host, run.play, std::nullopt);
  if (!logs) {
    std::fprintf(stderr, "[launcher] %s: %s\n", m.c_str(), logs.error().c_str());
    return;
  }
  // Create or empty the log here, so a failure names the log; the game then appends both of its
  // streams to it through one shared handle.
  int fd = ::open(logs->log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::fprintf(stderr, "[launcher] %s: %s\n", m.c_str(), path_error(logs->log, errno).c_str());
    return;
  }
  ::close(fd);
  auto cmd = game::game_command(host, run.argv, run.env, run.clear, run.play);
  cmd.out = platform::Redirect::File(logs->log, true);
  cmd.err = platform::Redirect::ToStdout();
  // The game takes over this process and stays in its group, so Ctrl-C in the terminal still
  // reaches it.
  cmd.new_group = false;
  std::fprintf(stderr, "[launcher] %s: starting the game, log %s\n", m.c_str(),
               path_text(logs->log).c_str());
  std::fflush(stderr);

  if (keep_awake) {
    std::string caffeinate = platform::tool(platform::Tool::caffeinate);
    std::optional<fs::path> found;
    // A name with a slash is a path and is checked directly; a bare name is searched for in the
    // tool path. If neither finds it, the game starts without it.
    if (caffeinate.find('/') != std::string::npos) {
      if (platform::is_file(caffeinate)) found = caffeinate;
    } else {
      found = platform::find_program(caffeinate, settings::tool_path(host));
    }
    if (found) {
      // caffeinate -w keeps the Mac awake until the process with this id ends: soon the game,
      // since the exec below keeps the id. Its path reaches the shell as an argument, never as
      // script text.
      platform::Command sh;
      sh.program = platform::tool(platform::Tool::sh);
      // In the script "$1" is this process's id and "$2" the tool's path; the "sh" before them
      // fills "$0". The trailing & lets the shell exit at once, so the wait below is short while
      // caffeinate runs on.
      sh.args = {"-c", "\"$2\" -i -w \"$1\" >/dev/null 2>&1 &", "sh", std::to_string(::getpid()),
                 found->string()};
      sh.env = platform::Env::inherit(host);
      sh.env.set("PATH", settings::tool_path(host));
      sh.out = platform::Redirect::Null();
      sh.err = platform::Redirect::Null();
      if (auto child = platform::spawn(sh)) (void)child->wait();
    }
  }

  // The session's record is begun now and ended by a watcher of its own: after the exec no code
  // of the launcher is left to see the game end.
  if (logs->previous) game::playtime::relink(host, logs->log, *logs->previous);
  auto watch = game::playtime::watch_exec(host, settings::load_settings_file(host).trackPlaytime,
                                          run.online ? "online" : "campaign", logs->log);

  // An exec discards text still in stdio's buffers, and stdout is buffered when it goes to a pipe
  // or file.
  std::fflush(stdout);
  // The exec redirects this process's own standard streams first; keep copies so that a failed
  // exec can still report on the console it was started from.
  int saved[3];
  // Copies get numbers from 3 up, clear of the standard streams, and close on a successful exec,
  // so the game doesn't inherit them. A stream that was closed gives -1 and is skipped when
  // restoring.
  for (int i = 0; i < 3; ++i) saved[i] = ::fcntl(i, F_DUPFD_CLOEXEC, 3);
  auto replaced = platform::exec_replace(cmd);
  // Reached only when the exec failed: the record begun above has no game behind it, so the
  // playtime code is told.
  game::playtime::exec_failed(host, watch);
  for (int i = 0; i < 3; ++i) {
    if (saved[i] < 0) continue;
    ::dup2(saved[i], i);
    ::close(saved[i]);
  }
  std::string e = replaced.error();
  std::string prefix = cmd.program + ": ";
  if (e.starts_with(prefix)) e = e.substr(prefix.size());
  std::fprintf(stderr, "[launcher] %s: %s: %s\n", m.c_str(), run.argv.front().c_str(), e.c_str());
}

int prepare_main(const platform::Host& host, const std::optional<std::string>& game) {
  // Comes before the run, whose checks between steps rely on the signal being recorded.
  catch_stop_signals();
  Prepare p(host);
  return p.run(game);
}

int play_direct(const platform::Host& host, const std::optional<std::string>& game) {
  auto line = [](const std::string& text) {
    std::fprintf(stderr, "[launcher] --play: %s\n", text.c_str());
  };
  if (auto failure = use_game(host, game)) {
    line(failure->message);
    return Exit::code(failure->kind);
  }
  if (game_running(host)) {
    line("the game is already running");
    return Exit::code(Exit::busy);
  }
  auto s = settings::load_settings_file(host);
  auto planned = game::play_run(host, s, false);
  if (planned.refusal) {
    line(planned.refusal->text);
    switch (planned.refusal->kind) {
      case 0:
        return Exit::code(Exit::not_built);
      case 1:
        return Exit::code(Exit::copy);
      default:
        return Exit::code(Exit::launcher);
    }
  }
  // Neither a failed sync nor a failed backup keeps the game from starting; they are only
  // reported.
  if (planned.plan->facts.sync_error)
    line("the saves sync failed: " + *planned.plan->facts.sync_error);
  if (planned.plan->facts.backup_error)
    line("the save backup failed: " + *planned.plan->facts.backup_error);
  exec_game(host, planned.plan->run, s.keepAwake, "--play");
  // Reached only when the exec didn't happen.
  return Exit::code(Exit::launcher);
}

}  // namespace tor::headless
