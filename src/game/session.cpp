#include "game/session.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "common/text.hpp"
#include "common/time.hpp"
#include "controls/input_map.hpp"
#include "disc/images.hpp"
#include "game/playtime.hpp"
#include "game/running.hpp"
#include "platform/files.hpp"
#include "platform/tools.hpp"
#include "report/archive.hpp"
#include "report/reports.hpp"
#include "report/system_info.hpp"
#include "saves/backups.hpp"
#include "saves/sync.hpp"

namespace tor::game {

namespace {

using Clock = std::chrono::steady_clock;

void refused_line(const std::string& error) {
  std::fprintf(stderr, "[launcher] Play refused: %s\n", error.c_str());
}

std::string local_stamp(const platform::Host& host, uint64_t secs) {
  std::string out = command_line(host, platform::tool(platform::Tool::date),
                                 {"-r", std::to_string(secs), "+%Y%m%d-%H%M%S"});
  bool ok = out.size() == 15 && std::all_of(out.begin(), out.end(), [](char c) {
              return (c >= '0' && c <= '9') || c == '-';
            });
  return ok ? out : stamp(secs);
}

// Wakes the session's ticker as soon as the game has ended, so no thread outlives the session by
// a tick.
struct SessionEnd {
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;

  void signal() {
    std::lock_guard<std::mutex> g(m);
    ended = true;
    cv.notify_all();
  }
  // Sleeps up to `d`; true when the session ended meanwhile.
  bool wait(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, d, [&] { return ended; });
  }
};

// Waits until no process of the group is left (the leader already reaped), checking every 20 ms
// like the wait for the leader; false when a stop was requested first.
bool wait_group_end(pid_t pgid, const StopToken& token) {
  // EPERM: a member the launcher may not signal is still a member.
  while (::kill(-pgid, 0) == 0 || errno == EPERM)
    if (!token.sleep_for(std::chrono::milliseconds(20))) return false;
  return true;
}

void ticker(GameState* game, fs::path folder, std::shared_ptr<SessionEnd> end) {
  while (!end->wait(std::chrono::seconds(2))) {
    {
      auto current = game->debug_report.lock();
      if (!*current || !(*current)->live || (*current)->folder != folder) return;
    }
    session_event(folder, "tick", "");
  }
}

// What the session saved goes to the sync folder before the page hears the game ended, so its
// next look at the folder is current. Holds the gate like any saves operation; when a start or a
// saves operation already holds it, the next sync carries the change instead.
void push_after_play(const platform::Host& host, GameState& game) {
  auto s = settings::load_settings_file(host);
  auto place = saves::sync_place(host, s);
  if (place.dir.empty()) return;
  {
    auto job = game.job.lock();
    if (*job || take_gate(game, GateHolder::saves) != GateHolder::none) return;
  }
  GateRelease release(game);
  auto pushed = saves::sync_now(saves::save_locations(host, s), place, now_secs(),
                                saves::SyncMode::push_only);
  if (!pushed)
    std::fprintf(stderr, "[launcher] saves sync after the game failed: %s\n",
                 pushed.error().c_str());
}

}  // namespace

std::optional<std::string> sync_before_start(const platform::Host& host, const settings::Settings& s,
                                             std::vector<std::string>* conflicts) {
  auto place = saves::sync_place(host, s);
  if (place.dir.empty()) return std::nullopt;
  auto synced = saves::sync_now(saves::save_locations(host, s), place, now_secs());
  if (!synced) {
    std::fprintf(stderr, "[launcher] saves sync before the start failed: %s\n",
                 synced.error().c_str());
    return synced.error();
  }
  if (conflicts) *conflicts = synced->conflicts;
  return std::nullopt;
}

PlanResult play_run(const platform::Host& host, const settings::Settings& s, bool diagnostic) {
  PlanResult r;
  auto refuse = [&](int kind, Error e) {
    r.refusal = Refusal{kind, std::move(e.text), e.code, std::move(e.details)};
    return r;
  };
  auto port = settings::port_root(host, s);
  if (!port)
    return refuse(0, err(Code::no_port, "no port folder: pick it in Advanced > Install / rebuild"));
  auto builds = settings::resolve_builds(*port);
  if (!builds.ok) {
    std::string list;
    for (const auto& m : builds.missing) list += (list.empty() ? "" : ", ") + m;
    return refuse(0,
                  err(Code::port_incomplete, "missing in " + path_text(builds.root) + ": " + list,
                      {{"item", list}, {"path", path_text(builds.root)}}));
  }
  fs::path play = settings::play_dir(host, s);
  auto disc = disc::player_disc(host, s);
  if (!disc) return refuse(1, disc.failure());
  auto argv = launch_argv(host, s, builds);
  if (!argv) return refuse(0, argv.failure());
  Planned p;
  p.facts.first_boot = first_boot(play);
  p.facts.mounted = disc->image;
  if (diagnostic) {
    auto folder = report::create(report::reports_root(host), stamp(now_secs()));
    if (!folder) return refuse(2, folder.failure());
    p.facts.report = *folder;
    p.run.report = *folder;
  }
  // Saves first: the other Macs' saves come in (and this one's go out) before the automatic
  // backup looks at them; neither a failed sync nor a failed backup ever stops the start.
  p.facts.sync_error = sync_before_start(host, s, &p.facts.sync_conflicts);
  auto backup =
      saves::backup_before_play(saves::save_locations(host, s), s.saveBackupsKeep, now_secs());
  if (!backup)
    p.facts.backup_error = backup.error();
  else if (*backup)
    p.facts.backup = (*backup)->id;
  p.run.argv = std::move(*argv);
  p.run.env = launch_env(host, s, path_text(disc->root), play, controls::input_env(host));
  if (p.run.report)
    for (auto& pair : report::env(*p.run.report)) p.run.env.push_back(std::move(pair));
  p.run.play = play;
  p.run.disc = disc->root;
  p.run.port = *port;
  p.run.builds = builds;
  r.plan = std::move(p);
  return r;
}

platform::Command game_command(const platform::Host& host, const std::vector<std::string>& argv,
                               const EnvList& env, const std::vector<std::string>& clear,
                               const fs::path& cwd) {
  platform::Command c;
  c.program = argv.at(0);
  c.args.assign(argv.begin() + 1, argv.end());
  c.cwd = cwd;
  c.env = platform::Env::inherit(host);
  c.env.set("PATH", settings::tool_path(host));
  for (const char* name : {"PS3MORPH_METAL_HEADLESS", "PS3MORPH_HOST_SURFACES",
                           "PS3MORPH_WINDOW_STATE", "PS3_ARGV"})
    c.env.remove(name);
  for (const auto& name : clear) c.env.remove(name);
  for (const auto& [k, v] : env) c.env.set(k, v);
  return c;
}

Result<SessionLogs> session_log(const platform::Host& host, const fs::path& play,
                                const std::optional<fs::path>& report) {
  for (const char* sub : {"dev_hdd0", "dev_hdd1", "logs"}) {
    std::error_code ec;
    fs::create_directories(play / sub, ec);
    if (ec) return file_error(play / sub, ec);
  }
  if (report) return SessionLogs{*report / "game.log", std::nullopt};
  SessionLogs out{play / "last.log", std::nullopt};
  if (platform::is_file(out.log)) {
    std::string st = local_stamp(host, platform::mtime(out.log));
    fs::path target = play / "logs" / ("session-" + st + ".log");
    for (int n = 2; platform::present(target); ++n)
      target = play / "logs" / ("session-" + st + "-" + std::to_string(n) + ".log");
    std::error_code ec;
    fs::rename(out.log, target, ec);
    if (!ec) out.previous = target;
  }
  // Keep the ten newest archived logs; anything else in the folder is not ours to touch.
  std::vector<std::pair<uint64_t, fs::path>> archived;
  std::error_code ec;
  for (fs::directory_iterator it(play / "logs", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with("session-") && name.ends_with(".log"))
      archived.emplace_back(platform::mtime(it->path()), it->path());
  }
  std::sort(archived.begin(), archived.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second > b.second;
  });
  for (size_t i = 10; i < archived.size(); ++i) {
    std::error_code rm;
    fs::remove(archived[i].second, rm);
  }
  return out;
}

Result<SessionLogs> spawn_game(const SessionContext& ctx, Guarded<std::optional<pid_t>>::Locked& job,
                               const GameRun& run) {
  auto logs = session_log(ctx.host, run.play, run.report);
  if (!logs) return logs;
  fs::path raw = logs->log;
  raw += ".raw";
  // A log that cannot be written does not keep the game from starting: its output is then let
  // go, and the player is told where and why.
  int log_fd = ::open(logs->log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (log_fd < 0) {
    logs->log_error = path_error(logs->log, errno);
  } else if (int raw_fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
             raw_fd < 0) {
    logs->log_error = path_error(raw, errno);
    ::close(log_fd);
    log_fd = -1;
  } else {
    ::close(raw_fd);  // the child opens it again for appending, both streams on one handle
    // A full disk takes the files but none of the game's lines.
    struct statvfs vfs {};
    if (::fstatvfs(log_fd, &vfs) == 0 && vfs.f_bavail == 0 && vfs.f_blocks > 0)
      logs->log_error = path_error(logs->log, ENOSPC);
  }
  if (logs->log_error)
    std::fprintf(stderr, "[launcher] the session log cannot be written: %s\n",
                 logs->log_error->c_str());

  auto cmd = game_command(ctx.host, run.argv, run.env, run.clear, run.play);
  cmd.out = log_fd >= 0 ? platform::Redirect::File(raw, true) : platform::Redirect::Null();
  cmd.err = platform::Redirect::ToStdout();
  auto child = platform::spawn(cmd);
  if (!child) {
    if (log_fd >= 0) ::close(log_fd);
    Error e = child.failure();
    // The spawner names the program already; say it with the path the user knows.
    std::string prefix = cmd.program + ": ";
    if (e.text.starts_with(prefix)) e.text.erase(0, prefix.size());
    if (e.code == Code::tool_failed) e.details = {{"tool", run.argv.front()}, {"detail", e.text}};
    return err_in(run.argv.front() + ": ", std::move(e));
  }
  pid_t pid = child->pid();
  ctx.game->stop_sent.set(std::nullopt);
  *job = pid;
  job.unlock();

  // The session's record: timed from here, the previous session's record following its log to
  // the archive. Neither ever stops the game.
  if (logs->previous) playtime::relink(ctx.host, logs->log, *logs->previous);
  playtime::Record record;
  record.start = now_secs();
  record.kind = run.online ? "online" : "campaign";
  record.debug = run.report.has_value();
  record.log = path_text(logs->log);
  auto timer = std::make_shared<playtime::Timer>(
      ctx.host, settings::load_settings_file(ctx.host).trackPlaytime, std::move(record));

  auto start = Clock::now();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread stamp_thread;
  if (log_fd >= 0) stamp_thread = std::thread(stamp_output, raw, log_fd, start, stop, logs->log);
  ctx.game->last_log.set(logs->log);
  const uint64_t start_secs = now_secs();

  auto end = std::make_shared<SessionEnd>();
  std::thread tick_thread, facts_thread;
  if (run.report) {
    const fs::path folder = *run.report;
    ctx.game->debug_report.set(DebugReport{folder, true});
    session_event(folder, "start", "pid=" + std::to_string(pid));
    report::SessionFacts facts{start_secs, run.disc, run.port, run.builds, run.argv, run.env};
    facts_thread = std::thread([host = ctx.host, folder, facts = std::move(facts),
                                checks = ctx.system_checks]() mutable {
      if (checks) facts.checks = checks();
      (void)platform::replace_file(folder / "system.txt", report::system_info(host, facts));
    });
    tick_thread = std::thread(ticker, ctx.game, folder, end);
  }
  std::thread time_thread;
  if (timer->active())
    time_thread = std::thread([timer, end] {
      while (!end->wait(std::chrono::seconds(playtime::kProgressSeconds))) timer->progress();
    });

  // The watcher's belongings, shared because the owned thread takes a copyable function.
  struct Watch {
    SessionContext ctx;
    platform::Child child;
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread stamper, ticks, facts, times;
    std::optional<fs::path> report;
    std::shared_ptr<SessionEnd> end;
    uint64_t start_secs;
    std::shared_ptr<playtime::Timer> timer;
  };
  auto watch = std::make_shared<Watch>(Watch{ctx, std::move(*child), stop, std::move(stamp_thread),
                                             std::move(tick_thread), std::move(facts_thread),
                                             std::move(time_thread), run.report, end, start_secs,
                                             timer});
  bool started = ctx.game->threads.start([watch](StopToken token) {
    Watch& w = *watch;
    auto st = w.child.wait(token);
    // The session lasts as long as its process group: a host that ends before its game (it
    // started the game in the background, or obeyed a SIGTERM the game ignores) leaves the game
    // running, still to be stopped, still using the saves, still writing the log.
    bool closing = !st && token.stop_requested();
    if (!closing && !wait_group_end(w.child.pid(), token)) closing = true;
    int code = st ? st->code_or_minus_one() : -1;
    // The group has gone: the length ends here, before the log is drained.
    const bool stop_sent = w.ctx.game->stop_sent.get() == w.child.pid();
    w.timer->finish(playtime::ending(st ? std::optional<platform::ExitStatus>(*st) : std::nullopt,
                                     stop_sent, closing));
    w.stop->store(true);
    if (w.stamper.joinable()) w.stamper.join();
    w.end->signal();
    for (auto* t : {&w.ticks, &w.facts, &w.times})
      if (t->joinable()) t->join();
    // The launcher is closing and leaves the game running: nothing is reported.
    if (closing) return;
    w.ctx.game->job.set(std::nullopt);
    {
      auto current = w.ctx.game->debug_report.lock();
      if (*current) (*current)->live = false;
    }
    push_after_play(w.ctx.host, *w.ctx.game);
    if (w.ctx.events) w.ctx.events->emit(events::game_exit, code);
    if (!w.report) {
      if (w.ctx.on_end) w.ctx.on_end(code);
      return;
    }
    // The report is complete before the page hears that it changed.
    session_exit(w.ctx.host, *w.report,
                 st ? std::optional<platform::ExitStatus>(*st) : std::nullopt, w.start_secs);
    if (w.ctx.events) w.ctx.events->emit(events::report_changed, code);
  });
  if (!started) {
    // The launcher is closing: the game runs on, unwatched, and its log is still written.
    watch->stop->store(true);
    watch->end->signal();
    for (auto* t : {&watch->stamper, &watch->ticks, &watch->facts, &watch->times})
      if (t->joinable()) t->join();
    watch->timer->finish({"lost", std::nullopt, std::nullopt});
  }
  return logs;
}

void session_event(const fs::path& folder, std::string_view name, std::string_view detail) {
  const uint64_t ms = now_millis();
  (void)report::event(folder, ms, utc_text(ms / 1000), name, detail);
}

void session_exit(const platform::Host& host, const fs::path& folder,
                  const std::optional<platform::ExitStatus>& status, uint64_t start_secs,
                  int attempts) {
  std::string detail = "unknown";
  if (status && status->signal) detail = "signal=" + std::to_string(*status->signal);
  else if (status && status->code) detail = "code=" + std::to_string(*status->code);
  session_event(folder, "exit", detail);

  auto events = platform::read_file(folder / "events.tsv");
  const bool stopped = events && events->find("\tstop\t") != std::string::npos;
  const bool crashed = status && !stopped && (status->signal || (status->code && *status->code != 0));
  if (!crashed) return;
  const std::vector<std::string> prefixes = {"TorvaneRecomp", "Torvane"};
  for (int i = 0; i < attempts; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
    auto found = report::find_crash_report(host.crash_reports(), prefixes, start_secs);
    if (!found) continue;
    std::error_code ec;
    fs::copy_file(*found, folder / "crash.ips", fs::copy_options::overwrite_existing, ec);
    if (!ec) session_event(folder, "crash-report", "file=" + found->filename().string());
    return;
  }
}

std::optional<Error> start_refusal(const SessionContext& ctx) {
  GameState& game = *ctx.game;
  {
    auto job = game.job.lock();
    if (*job) return err(Code::game_running, "game-running");
    switch (take_gate(game, GateHolder::start)) {
      case GateHolder::none:
        break;
      case GateHolder::start:
        return err(Code::game_running, "game-running");
      case GateHolder::saves:
        return err(Code::saves_busy, kStartDuringSaves);
    }
  }
  // Asked with the gate held but not the job lock: the blocker takes the setup's job lock, under
  // which a rebuild asks whether a game is in play.
  if (ctx.start_blocker) {
    if (auto text = ctx.start_blocker()) {
      game.gate.set(GateHolder::none);
      return err(Code::job_running, std::move(*text));
    }
  }
  return std::nullopt;
}

Result<PlayStarted> play(const SessionContext& ctx, bool diagnostic) {
  // The gate, not the job lock, keeps saves operations and other starts out while the start is
  // prepared (the automatic backup may take long): stop_game and the status never wait.
  if (auto refusal = start_refusal(ctx)) {
    refused_line(refusal->text);
    return *refusal;
  }
  GateRelease release(*ctx.game);
  auto planned = play_run(ctx.host, settings::load_settings_file(ctx.host), diagnostic);
  if (planned.refusal) {
    refused_line(planned.refusal->text);
    return planned.refusal->error();
  }
  auto& [run, facts] = *planned.plan;
  auto job = ctx.game->job.lock();
  auto logs = spawn_game(ctx, job, run);
  if (!logs) {
    if (job.owns_lock()) job.unlock();
    refused_line(logs.error());
    return logs.failure();
  }
  std::fprintf(stderr, "[launcher] Play: started, log %s\n", path_text(logs->log).c_str());
  return PlayStarted{std::move(*logs), std::move(facts)};
}

void stop_game(GameState& game) {
  auto job = game.job.lock();
  if (!*job) return;
  pid_t pid = **job;
  {
    // job before debug_report: the one nesting the state allows.
    auto current = game.debug_report.lock();
    if (*current && (*current)->live) session_event((*current)->folder, "stop", "");
  }
  game.stop_sent.set(pid);
  platform::kill_tree(pid, false);
  job.unlock();
  game.threads.start([&game, pid](StopToken token) {
    if (!token.sleep_for(std::chrono::seconds(8))) return;
    auto j = game.job.lock();
    if (*j && **j == pid) platform::kill_tree(pid, true);
  });
}

}  // namespace tor::game
