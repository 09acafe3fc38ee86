#include "app/window.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <signal.h>

#include <cstdio>
#include <atomic>
#include <cstring>
#include <thread>

#include "app/cmd_saves.hpp"
#include "app/dispatch.hpp"
#include "app/mode.hpp"
#include "common/text.hpp"
#include "desktop/app_icon.hpp"
#include "desktop/mark.hpp"
#include "disc/copy.hpp"
#include "disc/images.hpp"
#include "platform/locale.hpp"
#include "platform/posix.hpp"
#include "platform/process.hpp"
#include "settings/settings.hpp"
#include "shell/http_shell.hpp"
#include "shell/stop_signals.hpp"
#include "shell/window.hpp"

namespace tor::app {

bool window_game_check(const platform::Host& host, const std::optional<std::string>& game) {
  if (!game) return true;
  auto refuse = [&](const std::string& error) {
    std::fprintf(stderr, "[launcher] --game %s: %s (--play is not started)\n", game->c_str(),
                 error.c_str());
    return false;
  };
  auto accepted = disc::check_copy(*game);
  if (!accepted) return refuse(accepted.error());
  auto root = disc::remember_disc(host, *game);
  if (!root) return refuse(root.error());
  std::fprintf(stderr, "[launcher] --game: the disc is %s\n", path_text(*root).c_str());
  return true;
}

void setup_step(AppState& state, const std::vector<std::string>& args, bool game_ok) {
  auto request = play_request(args);
  if (request && game_ok) state.pending_play.set(request);
  bool exit_flag = false;
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--exit-with-game") exit_flag = true;
  state.exit_with_game.set(request.has_value() && exit_flag);
  state.pending_view.set(start_view(args));
}

void exit_handler(AppState& state) {
  for (auto* slot : {&state.setup.build_job, &state.setup.setup_job}) {
    auto job = slot->lock();
    if (*job) platform::kill_tree(**job, false);
  }
  state.close();
}

ShellChoice shell_choice(const std::vector<std::string>& args) {
  ShellChoice c;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a != "--serve" && !a.starts_with("--serve=")) continue;
    c.serve = true;
    if (a == "--serve") break;
    std::string value = a.substr(8);
    auto colon = value.rfind(':');
    if (colon == std::string::npos) {
      c.error = "--serve=" + value + ": expected ADDRESS:PORT";
      break;
    }
    std::string addr = value.substr(0, colon);
    if (addr.size() >= 2 && addr.front() == '[' && addr.back() == ']')
      addr = addr.substr(1, addr.size() - 2);
    std::string port = value.substr(colon + 1);
    char* end = nullptr;
    long p = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || *end || p < 0 || p > 65535) {
      c.error = "--serve=" + value + ": not a port number";
      break;
    }
    if (!shell::is_loopback_address(addr)) {
      c.error = "--serve=" + value + ": " + addr + " is not a loopback address";
      break;
    }
    c.address = addr == "localhost" ? "127.0.0.1" : addr;
    c.port = static_cast<int>(p);
    break;
  }
  return c;
}

namespace {

// The window's commands: the dispatcher needs the shell and the shell needs the commands, so
// the window gets this and the dispatcher is put in before the window's loop runs.
class LateCommands final : public shell::CommandHandler {
 public:
  void set(Dispatcher* d) { target_.store(d); }
  void invoke(std::string_view command, json args, Reply reply) override {
    if (Dispatcher* d = target_.load())
      d->invoke(command, std::move(args), std::move(reply));
    else
      reply(err(Code::shutting_down, "the launcher is shutting down"));
  }
  void invoke_text(std::string_view command, std::string args_json, Reply reply) override {
    if (Dispatcher* d = target_.load())
      d->invoke_text(command, std::move(args_json), std::move(reply));
    else
      reply(err(Code::shutting_down, "the launcher is shutting down"));
  }
  std::optional<File> file(std::string_view path) override {
    Dispatcher* d = target_.load();
    return d ? d->file(path) : std::nullopt;
  }

 private:
  std::atomic<Dispatcher*> target_{nullptr};
};

void fail_to_build(const std::string& detail) {
  std::fprintf(stderr, "[launcher] %s\n", detail.c_str());
  std::fputs("error while running the launcher\n", stderr);
}

}  // namespace

int run_window(const platform::Host& caller_host, const std::vector<std::string>& args,
               const std::optional<std::string>& game) {
  // Never freed, like the state below: the commands hold it by reference, and those still
  // running in the pools when the window closes outlive this function and the caller's copy.
  const platform::Host& host = *new platform::Host(caller_host);
  bool game_ok = window_game_check(host, game);
  auto choice = shell_choice(args);
  if (choice.error) {
    fail_to_build(*choice.error);
    return 1;
  }
  const shell::WindowConfig config;

  // Never freed: commands still running in the pools when the window closes are abandoned with
  // the process, and they may still read it. Its own threads are stopped and joined at exit.
  AppState& state = *new AppState;
  // Before the page asks for the settings: a first start speaks the system's language. A write
  // that fails leaves the record's default, and the page's first save tries again.
  (void)settings::settle_first_language(host, platform::system_language(host));
  if (choice.serve) {
    ::signal(SIGPIPE, SIG_IGN);
    auto shell = std::make_unique<shell::HttpShell>(shell::shell_options_from(host));
    if (auto s = shell->bind(choice.address, choice.port); !s) {
      fail_to_build(s.error());
      return 1;
    }
    auto dispatcher = std::make_unique<Dispatcher>(Context{host, state, shell.get(), true});
    shell->set_commands(dispatcher.get());
    state.events->attach(shell.get());
    desktop::sync_app_icon(host, state.icon, dispatcher->context().show_icon());
    setup_step(state, args, game_ok);
    // Before the first command is answered: the sweep holds the saves gate, and a Play pressed
    // at once must not be refused because of it. Connections made meanwhile wait in the backlog.
    cmd::remove_saves_leftovers(dispatcher->context());
    std::fprintf(stderr, "[launcher] serving %s\n", shell->url().c_str());
    std::fflush(stderr);
    // Asked to stop from outside (SIGTERM, Ctrl-C): leave through the exit handler; a second
    // signal ends the launcher at once.
    shell::StopSignals signals([sh = shell.get()] { sh->quit(0); });
    int code = shell->serve();
    signals.leaving();
    exit_handler(state);
    // Commands still running in the pools are abandoned with the process, not joined: a long
    // blocking command must not hold the launcher open after its window is gone.
    shell.release();
    dispatcher.release();
    return code;
  }

  static LateCommands late;  // outlives the window and every thread that answers through it
  shell::WindowHost window_host;
  window_host.commands = &late;
  window_host.parse = [](std::string_view text) { return parse_strict(text); };
  window_host.find_asset = [](std::string_view path) { return shell::find_asset(path); };
  window_host.mark = desktop::launcher_mark(256);
  window_host.exit_handler = [&state] { exit_handler(state); };
  auto shell = shell::open_window(config, std::move(window_host));
  if (!shell) {
    fail_to_build(shell.error());
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  auto dispatcher = std::make_unique<Dispatcher>(Context{host, state, shell->get()});
  late.set(dispatcher.get());
  state.events->attach(shell->get());
  // The set-up step begins with the Dock icon (here the window's icon).
  desktop::sync_app_icon(host, state.icon, dispatcher->context().show_icon());
  setup_step(state, args, game_ok);
  cmd::remove_saves_leftovers(dispatcher->context());
  int code = (*shell)->run();
  exit_handler(state);
  shell->release();
  dispatcher.release();
  return code;
}

}  // namespace tor::app
