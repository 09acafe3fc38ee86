// Stand-in for the game's window host, build/BTUS40417/Torvane.
//
//   Torvane [--size <W>x<H>] -- <game program> <EBOOT.elf>
//
// Opens no window: it prints the window it would open, starts the game program with the ELF path
// as its only argument, in the same process group (the launcher stops the whole game by
// signalling that group), forwards SIGTERM, SIGINT and SIGHUP to it, and ends the way the game
// ended: with its exit code, or killed by the same signal.
//
// Exit codes of its own: 64 for a command line it does not understand, 127 when the game program
// cannot be started.
//
// Switches (environment):
//   TORVANE_STANDIN_RECORD=<dir>  write <dir>/host.json: argv, cwd, pid, ppid, pgid, the target of
//                                 standard input and the environment, before starting the game.
//   TORVANE_STANDIN_HOST_DETACH=1 leave the game running in the background: exit with 0 as soon
//                                 as it is started (the game stays in the process group).
//   TORVANE_STANDIN_HOST_TERM_EXIT=1  on SIGTERM, SIGINT or SIGHUP, forward it and end at once by
//                                 that signal, without waiting for the game (which may ignore it).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "standin.hpp"

namespace {

volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_end_on_signal = 0;

void forward(int sig) {
  if (g_child > 0) ::kill(static_cast<pid_t>(g_child), sig);
  if (g_end_on_signal) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
}

bool number(const std::string& s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool window_size(const std::string& s) {
  auto x = s.find('x');
  return x != std::string::npos && number(s.substr(0, x)) && number(s.substr(x + 1));
}

int usage(const std::string& why) {
  standin::complain("Torvane: " + why);
  standin::complain("usage: Torvane [--size WxH] -- <game> <EBOOT.elf>");
  return 64;
}

// Ends this process the way the child ended, so the launcher sees the game's own fate.
[[noreturn]] void end_like(int status) {
  if (WIFEXITED(status)) std::exit(WEXITSTATUS(status));
  int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGABRT;
  struct rlimit none = {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  std::_Exit(128 + sig);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string size = "1280x720";
  size_t i = 0;
  if (i < args.size() && args[i] == "--size") {
    if (i + 1 >= args.size() || !window_size(args[i + 1])) return usage("--size wants WxH");
    size = args[i + 1];
    i += 2;
  }
  if (i >= args.size() || args[i] != "--") return usage("\"--\" expected");
  ++i;
  if (args.size() - i != 2) return usage("the game and the ELF path expected after \"--\"");
  const std::string game = args[i], elf = args[i + 1];

  standin::write_record(standin::env_or("TORVANE_STANDIN_RECORD"), "host", argc, argv);
  standin::say("[host] window " + size + " (" + standin::env_or("PS3_WINDOW_MODE", "windowed") +
               ")");

  // Block the stop signals until the child's id is known, so none is lost in between.
  sigset_t stops, old;
  sigemptyset(&stops);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, s);
  ::sigprocmask(SIG_BLOCK, &stops, &old);

  pid_t pid = ::fork();
  if (pid < 0) {
    standin::complain("Torvane: fork: " + std::string(std::strerror(errno)));
    return 127;
  }
  if (pid == 0) {
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    char* child_argv[] = {const_cast<char*>(game.c_str()), const_cast<char*>(elf.c_str()), nullptr};
    ::execv(game.c_str(), child_argv);
    standin::complain("Torvane: " + game + ": " + std::strerror(errno));
    std::_Exit(127);
  }
  g_child = pid;
  if (standin::env_on("TORVANE_STANDIN_HOST_DETACH")) {
    standin::say("[host] game " + std::to_string(pid) + " left running in the background");
    return 0;
  }
  g_end_on_signal = standin::env_on("TORVANE_STANDIN_HOST_TERM_EXIT");
  struct sigaction sa = {};
  sa.sa_handler = forward;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  standin::say("[host] game ended");
  end_like(status);
}
