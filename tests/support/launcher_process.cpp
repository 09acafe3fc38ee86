/*
 * Starts the launcher in a given home and collects its output through pipes. Both ways in build
 * the same controlled environment; one reads stderr until the address appears and hands over the
 * running child, the other reads both streams to their end and reaps the child. The loops poll in
 * 100 ms steps, so a silent launcher cannot hold them past the deadline.
 */
#include "support/launcher_process.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <regex>

namespace tor::test {

namespace {

platform::Command launcher_command(const std::filesystem::path& home,
                                   const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env) {
  platform::Command c;
  c.program = TOR_LAUNCHER_EXE;
  c.args = args;
  c.env = platform::Env::inherit(platform::Host::current());
  c.env.set("HOME", home.string());
  c.env.remove("RECOMPLAUNCHER");
  c.env.remove("DISPLAY");
  c.env.remove("WAYLAND_DISPLAY");
  // A first start takes the page's language from the system's: the tests keep the record's own
  // default (Portuguese) wherever the machine runs them, unless a test names another.
  c.env.remove("LC_ALL");
  c.env.set("LC_MESSAGES", "pt_BR.UTF-8");
  // Applied last so that a test's values win, even over a variable removed above.
  for (const auto& [k, v] : env) c.env.set(k, v);
  return c;
}

}  // namespace

std::optional<Served> serve_launcher(const std::filesystem::path& home,
                                     const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env) {
  auto cmd = launcher_command(home, args, env);
  cmd.err = platform::Redirect::Pipe();
  auto child = platform::spawn(cmd);
  if (!child) return std::nullopt;
  Served s;
  // The closing newline is part of the pattern: without it, a read ending inside the token would
  // match with the token cut short.
  std::regex line(R"(\[launcher\] serving (http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))\n)");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{child->err_fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(child->err_fd(), buf, sizeof buf);
    if (n <= 0) break;
    s.stderr_text.append(buf, static_cast<size_t>(n));
    std::smatch m;
    // Searches all the text so far, since the line may arrive over several reads.
    if (std::regex_search(s.stderr_text, m, line)) {
      s.url = m[1];
      s.port = std::stoi(m[2]);
      s.token = m[3];
      s.child = std::move(*child);
      return s;
    }
  }
  platform::kill_tree(child->pid(), true);
  (void)child->wait();
  return std::nullopt;
}

Finished run_launcher(const std::filesystem::path& home, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, int timeout_s) {
  return run_launcher(home, args, env, timeout_s, nullptr);
}

Finished run_launcher(const std::filesystem::path& home, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, int timeout_s,
                      const OnOutput& on_output) {
  auto cmd = launcher_command(home, args, env);
  cmd.out = platform::Redirect::Pipe();
  cmd.err = platform::Redirect::Pipe();
  Finished f;
  auto child = platform::spawn(cmd);
  if (!child) return f;
  f.pid = child->pid();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  pollfd fds[2] = {{child->out_fd(), POLLIN, 0}, {child->err_fd(), POLLIN, 0}};
  std::string* sinks[2] = {&f.out, &f.err};
  // Pipes not yet at their end. Both are drained in one loop, as a child blocked on a full, unread
  // pipe would never exit.
  int open = 2;
  char buf[4096];
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (::poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report POLLHUP alone; the read returning 0 is what marks its end.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
        // Runs inside the loop, so its time counts against the deadline.
        if (i == 0 && on_output) on_output(f.pid, f.out);
      } else {
        // poll ignores a negative descriptor, so the other stream goes on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (open > 0) platform::kill_tree(child->pid(), true);
  auto st = child->wait();
  // After a timeout open is still above 0, so code stays -1 whatever status the kill left.
  if (st && open == 0) f.code = st->code_or_minus_one();
  return f;
}

}  // namespace tor::test
