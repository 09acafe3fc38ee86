/*
 * Plans and starts the jobs that get the game built: the full install, the build tools alone, and
 * a pull of the sources. For an install, install_job checks what is needed and composes one zsh
 * script with its environment, and spawn_install runs it and returns the waiter that carries its
 * output. The functions that start a job lock its slot in SetupState, check that it is free, take
 * the BuildLock and spawn. They then store the pid and the lock in the state before unlocking the
 * slot, so another thread finds either no job or a complete one.
 */
#include "setup/install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "common/text.hpp"
#include "config/build.hpp"
#include "disc/images.hpp"
#include "game/running.hpp"
#include "platform/files.hpp"
#include "platform/tools.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"
#include "setup/prereqs.hpp"
#include "setup/rebuild.hpp"

namespace tor::setup {

namespace {

// "zsh: …" for a shell that cannot be started (the spawner's own prefix is dropped).
Error start_error(const std::string& tool, const platform::Command& c, const std::string& e) {
  // With program "/bin/zsh" and the error "/bin/zsh: Permission denied", the text becomes "zsh:
  // Permission denied".
  std::string prefix = c.program + ": ";
  std::string why = e.starts_with(prefix) ? e.substr(prefix.size()) : e;
  return err(Code::tool_failed, tool + ": " + why, {{"tool", tool}, {"detail", why}});
}

}  // namespace

std::string sources_url(const platform::Host& host) {
  // A value that is empty or only spaces counts as not set.
  if (auto v = host.var("TOR_SOURCES_URL"); v && !trim(*v).empty()) return *v;
  return std::string(config::sources_url);
}

// The file tests are left to the shell, because the sources may be downloaded by an earlier part
// of this same script. If tools/install.sh exists, exec replaces the shell with it and the lines
// after it do not run.
std::string install_script(bool needs_deps, std::string script) {
  script += "if [ -f tools/install.sh ]; then exec tools/install.sh; fi\n";
  if (needs_deps)
    script += "if [ -f tools/bootstrap_deps.sh ]; then echo '==> deps'; tools/bootstrap_deps.sh; fi\n";
  script += rebuild_script({}, false);
  return script;
}

// Finds the first obstacle and answers with it, or returns a complete plan without starting the
// script. Planning can still have effects: it may clear a stale portDir, attach a disc image and
// create the data folder.
std::variant<InstallJob, InstallRefusal> install_job(const platform::Host& host) {
  if (!clt_installed(host)) return InstallRefusal{"clt", Code::needs_clt};
  auto s = settings::load_settings_file(host);
  auto port = settings::port_root(host, s);
  bool elf = false;
  if (port && platform::is_file(*port / "tools/rebuild.sh")) {
    elf = settings::resolve_builds(*port).ebootElf.has_value();
  } else {
    port.reset();
    if (!trim(s.portDir).empty()) {
      s.portDir = "";
      // Clears only portDir in a freshly loaded record; writing s back whole could undo a change
      // saved since it was loaded.
      auto w = settings::update_settings(host, [](settings::Settings& cur) { cur.portDir = ""; });
      if (!w) return InstallRefusal::of(w.failure());
    }
  }
  auto disc = disc::find_disc(host, s);
  if (!disc && !trim(s.discImage).empty())
    if (auto root = disc::attach_image(host, s.discImage)) disc = *root;
  // A disc is not required when the port folder already has its ebootElf.
  if (!disc && !elf) return InstallRefusal{"no-disc", Code::no_disc};
  // Asked only for an existing port folder; before a download there is no tools folder to look
  // into.
  if (port && !elf && !platform::is_file(*port / "tools/decrypt_self.py") &&
      !settings::find_rpcs3(host))
    return InstallRefusal{"rpcs3", Code::needs_rpcs3};

  fs::path data = settings::data_root(host);
  std::error_code ec;
  fs::create_directories(data, ec);
  if (ec) return InstallRefusal::of(file_error(data, ec));

  fs::path deps = settings::deps_dir(host);
  bool own_ready = settings::deps_ready(deps);
  bool brew = settings::brew_complete();
  // The script installs the build tools only if neither the launcher's own set nor Homebrew's is
  // complete.
  bool needs_deps = !own_ready && !brew;

  // From here on a failing command ends the script, unless its failure is handled by || or an if.
  std::string script = "set -e\n";
  if (port) {
    script += "cd " + shell_quote(path_text(*port)) + "\n";
  } else {
    std::string tag = shell_quote(config::sources_tag);
    std::string tag_text(config::sources_tag);
    script += "echo '==> sources (the port, from GitHub)'\n";
    script += "SRC=" + shell_quote(path_text(settings::src_dir(host))) + "\n";
    script += "if [ ! -f \"$SRC/tools/rebuild.sh\" ]; then\n";
    // The clone goes into a ".partial" sibling and gets its final name as the last step. A
    // download cut short therefore leaves $SRC without tools/rebuild.sh, and the next run discards
    // the remains and starts again.
    script += "  rm -rf \"$SRC.partial\"\n";
    // ${SRC:h} is zsh's form for the parent folder; another shell would not understand it.
    script += "  mkdir -p \"${SRC:h}\"\n";
    script += "  git clone --quiet " + shell_quote(sources_url(host)) +
              " \"$SRC.partial\" || { echo 'ERROR: could not download the port'\"'\"'s sources. "
              "Check the internet connection and try again.' >&2; exit 1; }\n";
    // The cloned branch is reset to the tag with checkout -B instead of checking out the tag
    // itself. That would leave a detached HEAD, and a later git pull --ff-only needs a branch to
    // move forward.
    script += "  br=$(git -C \"$SRC.partial\" rev-parse --abbrev-ref HEAD)\n";
    script += "  git -C \"$SRC.partial\" checkout --quiet -B \"$br\" " + tag +
              " 2>/dev/null && echo \"  at " + tag_text + "\" || echo '  (no tag " + tag_text +
              ": the newest sources)'\n";
    script += "  rm -rf \"$SRC\"\n";
    script += "  mv \"$SRC.partial\" \"$SRC\"\n";
    script += "fi\n";
    script += "cd \"$SRC\"\n";
  }
  script = install_script(needs_deps, std::move(script));

  InstallJob job;
  auto& c = job.command;
  c.program = platform::tool(platform::Tool::nice);
  c.args = {"-n", "10", platform::tool(platform::Tool::zsh), "-c", script};
  c.cwd = data;
  c.out = platform::Redirect::Pipe();
  c.err = platform::Redirect::Pipe();
  c.env = platform::Env::inherit(host);
  c.env.set("PATH", settings::tool_path(host));
  c.env.set("TOR_DEPS", path_text(deps));
  c.env.set("TERM", "dumb");
  c.env.set("GIT_TERMINAL_PROMPT", "0");
  c.env.remove("TOR_ROOT");
  c.env.remove("PS3MORPH_DIR");
  if (disc) c.env.set("PS3_VFS_ROOT", path_text(*disc));
  // 0 sets nothing here, so a JOBS value inherited from the launcher's environment stays in force.
  if (s.jobs != 0) c.env.set("JOBS", std::to_string(s.jobs));
  // Set when Homebrew's tools are the only complete set.
  if (!own_ready && brew) c.env.set("TOR_NO_DEPS", "1");
  settings::deps_build_env(host, c);
  job.sources = port ? *port : settings::src_dir(host);
  job.log = settings::install_log_path(host);
  return job;
}

Result<Spawned> spawn_install(InstallJob job, SinkPtr sink) {
  std::string label = job.label ? *job.label
                      : platform::is_file(job.sources / "tools/install.sh") ? "tools/install.sh"
                                                                             : "tools/rebuild.sh";
  // A log that cannot be opened does not stop the install: log_fd is then -1 and the output still
  // goes to the sink.
  int log_fd = ::open(job.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  auto child = platform::spawn(job.command);
  if (!child) {
    // Only this failure path closes the log here; after a successful spawn the descriptor is
    // handed to stream_output.
    if (log_fd >= 0) ::close(log_fd);
    return start_error("zsh", job.command, child.error());
  }
  std::string header = "$ " + label + "   # in " + path_text(job.sources);
  if (log_fd >= 0) {
    std::string l = header + "\n";
    ssize_t ignored = ::write(log_fd, l.data(), l.size());
    (void)ignored;
  }
  sink->line(header);
  Spawned s;
  s.pid = child->pid();
  keep_awake(job.command, s.pid);
  // The pid is read before the child is moved away. The caller has to run the returned waiter.
  s.waiter = stream_output(std::move(*child), log_fd, std::move(sink));
  return s;
}

platform::Command pull_command(const platform::Host& host, const fs::path& port) {
  platform::Command c;
  c.program = platform::tool(platform::Tool::git);
  c.args = {"-C", port.string(), "pull", "--ff-only"};
  c.env = platform::Env::inherit(host);
  // Makes git fail instead of asking for a name or password, a question nobody could answer in a
  // job whose output is piped.
  c.env.set("GIT_TERMINAL_PROMPT", "0");
  c.env.set("PATH", settings::tool_path(host));
  c.out = platform::Redirect::Pipe();
  c.err = platform::Redirect::Pipe();
  return c;
}

// The slot stays locked through checking, planning and spawning, so two requests cannot both find
// it free.
Result<fs::path> start_install(const platform::Host& host, SetupState& state,
                               game::GameState& game, const events::SinkRef& events) {
  // The game check under the job's lock: a game start takes the gate, then looks at this slot.
  auto job = state.build_job.lock();
  if (game::in_play(game)) return err(Code::game_running, "the game is running: close it first");
  if (*job) return err(Code::job_running, "an install or a rebuild is already running");
  auto planned = install_job(host);
  if (auto* r = std::get_if<InstallRefusal>(&planned)) return r->error();
  auto home_lock = BuildLock::take(host);
  if (!home_lock) return lock_refusal(home_lock.failure());
  auto& j = std::get<InstallJob>(planned);
  // Copied now, because the plan is moved into spawn_install before the path is returned.
  fs::path sources = j.sources;
  uint64_t id = begin_job(state, JobKind::rebuild, "install");
  auto sink =
      std::make_shared<WindowSink>(events, state, JobKind::rebuild, &SetupState::build_job, id);
  auto spawned = spawn_install(std::move(j), sink);
  if (!spawned) {
    // begin_job has already opened a record, and without a child no waiter will run to close it.
    // home_lock is still local here, so returning releases the build lock.
    state.build_record.lock()->finish(-1, 0);
    return spawned.failure();
  }
  *job = spawned->pid;
  state.build_lock = std::move(*home_lock);
  job.unlock();
  state.threads.start(std::move(spawned->waiter));
  return sources;
}

Result<void> install_deps(const platform::Host& host, SetupState& state, const events::SinkRef& events) {
  if (!clt_installed(host))
    return err(Code::needs_clt, "install the Xcode Command Line Tools first");
  auto port = settings::port_root(host, settings::load_settings_file(host));
  if (!port) return err(Code::no_port, "no port folder (Install the game on Home downloads it)");
  if (!platform::is_file(*port / "tools/bootstrap_deps.sh"))
    return err(Code::port_incomplete,
               path_text(*port) + ": no tools/bootstrap_deps.sh (get the new sources in Updates)",
               {{"item", "tools/bootstrap_deps.sh"}, {"path", path_text(*port)}});
  // This job has a slot of its own, so the slot alone would let it run beside a rebuild. The
  // BuildLock below is what keeps them apart, as flock also refuses a second open of the file
  // within one process.
  auto job = state.setup_job.lock();
  if (*job) return err(Code::job_running, "an install is already running");
  auto home_lock = BuildLock::take(host);
  if (!home_lock) return lock_refusal(home_lock.failure());
  platform::Command c;
  c.program = platform::tool(platform::Tool::zsh);
  c.args = {(*port / "tools/bootstrap_deps.sh").string()};
  c.cwd = *port;
  c.env = platform::Env::inherit(host);
  c.env.set("PATH", settings::tool_path(host));
  c.env.set("TOR_DEPS", path_text(settings::deps_dir(host)));
  c.env.set("TERM", "dumb");
  c.out = platform::Redirect::Pipe();
  c.err = platform::Redirect::Pipe();
  auto child = platform::spawn(c);
  if (!child) return start_error("zsh", c, child.error());
  *job = child->pid();
  keep_awake(c, child->pid());
  state.setup_lock = std::move(*home_lock);
  uint64_t id = begin_job(state, JobKind::setup, "deps");
  WindowSink(events, state, JobKind::setup, &SetupState::setup_job, id)
      .line("$ tools/bootstrap_deps.sh   # into " + path_text(settings::deps_dir(host)));
  job.unlock();
  stream_child(events, state, std::move(*child), JobKind::setup, &SetupState::setup_job, id);
  return {};
}

// Shares the build slot with installs and rebuilds, so the sources do not change under a running
// build of this launcher. With --ff-only, git refuses the pull when local commits have diverged
// instead of making a merge.
Result<void> pull_sources(const platform::Host& host, SetupState& state, const events::SinkRef& events) {
  auto job = state.build_job.lock();
  if (*job) return err(Code::job_running, "a rebuild is running");
  auto port = settings::port_root(host, settings::load_settings_file(host));
  if (!port) return err(Code::no_port, "no port folder");
  auto home_lock = BuildLock::take(host);
  if (!home_lock) return lock_refusal(home_lock.failure());
  auto c = pull_command(host, *port);
  auto child = platform::spawn(c);
  if (!child) return start_error("git", c, child.error());
  *job = child->pid();
  keep_awake(c, child->pid());
  state.build_lock = std::move(*home_lock);
  uint64_t id = begin_job(state, JobKind::rebuild, "pull");
  WindowSink(events, state, JobKind::rebuild, &SetupState::build_job, id)
      .line("$ git -C " + path_text(*port) + " pull --ff-only");
  job.unlock();
  stream_child(events, state, std::move(*child), JobKind::rebuild, &SetupState::build_job, id);
  return {};
}

}  // namespace tor::setup
