/*
 * Starts programs with fork and execve and gathers their output and exit status. The parent first
 * turns a Command into argument arrays and open descriptors held in Prepared; the child then only
 * wires these up and calls execve. A close-on-exec status pipe tells spawn whether that worked, so
 * a Child is returned only for a program that really started. The helpers that capture, discard or
 * detach are built on spawn and Child::wait, while exec_replace shares the preparation but does
 * not fork.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/text.hpp"
#include "platform/posix.hpp"

namespace tor::platform {

namespace {

// Used for bare program names when the child's environment has no PATH.
constexpr const char* kDefaultSearchPath = "/usr/bin:/bin:/usr/sbin:/sbin";

// A program that could not be started: the program's name and the system's reason.
Error start_failed(const std::string& program, int e) {
  return err(Code::tool_failed, program + ": " + errno_text(e),
             {{"tool", program}, {"detail", errno_text(e)}});
}

// The regular-file test matters because access with X_OK also succeeds on searchable directories.
bool is_executable_file(const std::filesystem::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Everything the forked child needs, prepared before the fork so the child calls only
// async-signal-safe functions.
struct Prepared {
  std::filesystem::path program;
  std::vector<std::string> arg_store, env_store;
  std::vector<char*> argv, envp;
  int out_fd = -1, err_fd = -1;  // file redirects opened by the parent
  bool out_null = false, err_null = false, err_to_out = false;
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};

  // Closes the parent's copies when spawn returns. Letting go of the pipe write ends here is what
  // allows a reader to see end of file once the child side has closed its own.
  ~Prepared() {
    for (int fd : {out_fd, err_fd, out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      if (fd >= 0) ::close(fd);
  }
};

Result<void> open_redirect(const Redirect& r, int& fd, bool& to_null, int (&p)[2]) {
  switch (r.kind) {
    case Redirect::inherit:
    case Redirect::to_stdout:
      return {};
    case Redirect::null:
      to_null = true;
      return {};
    case Redirect::pipe:
      if (pipe_cloexec(p) != 0) return err("pipe: " + errno_text(errno));
      return {};
    case Redirect::file: {
      int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (r.append ? O_APPEND : O_TRUNC);
      fd = ::open(r.path.c_str(), flags, 0644);
      if (fd < 0) return file_error(r.path, errno);
      return {};
    }
  }
  return {};
}

Result<void> prepare(const Command& cmd, Prepared& p) {
  if (cmd.program.empty()) return err("no program to run");
  // A name with a slash is not checked here: a missing file shows up later as the errno of execve.
  // A relative one is resolved after the chdir to cmd.cwd.
  if (cmd.program.find('/') != std::string::npos) {
    p.program = cmd.program;
  } else {
    auto path = cmd.env.get("PATH");
    auto found = find_program(cmd.program, path ? *path : kDefaultSearchPath);
    if (!found) return start_failed(cmd.program, ENOENT);
    p.program = *found;
  }
  p.arg_store.push_back(cmd.program);
  for (const auto& a : cmd.args) p.arg_store.push_back(a);
  for (const auto& [k, v] : cmd.env.vars()) p.env_store.push_back(k + "=" + v);
  // The pointers are taken only after both stores are complete. A later push_back could move the
  // strings and leave argv or envp dangling.
  for (auto& s : p.arg_store) p.argv.push_back(s.data());
  p.argv.push_back(nullptr);
  for (auto& s : p.env_store) p.envp.push_back(s.data());
  p.envp.push_back(nullptr);
  if (auto s = open_redirect(cmd.out, p.out_fd, p.out_null, p.out_pipe); !s) return s;
  if (cmd.err.kind == Redirect::to_stdout) {
    p.err_to_out = true;
  } else if (auto s = open_redirect(cmd.err, p.err_fd, p.err_null, p.err_pipe); !s) {
    return s;
  }
  return {};
}

// Runs in the child between fork and exec (or in this process for exec_replace).
// Returns the errno of the failing step.
int apply_child_setup(const Command& cmd, const Prepared& p, bool in_fork) {
  // exec_replace passes in_fork as false and so stays in its current process group.
  if (in_fork && cmd.new_group && ::setpgid(0, 0) != 0) return errno;
  // Signals the launcher ignores or blocks must not leak into the child.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  if (cmd.cwd && ::chdir(cmd.cwd->c_str()) != 0) return errno;
  int devnull = ::open("/dev/null", O_RDWR);
  if (devnull < 0) return errno;
  if (::dup2(devnull, 0) < 0) return errno;
  // With no null, file or pipe target this ends as -1 and descriptor 1 is left inherited. dup2
  // clears close-on-exec on the copy, so descriptor 1 survives exec while the original closes.
  int out = p.out_null ? devnull : p.out_fd >= 0 ? p.out_fd : p.out_pipe[1];
  if (out >= 0 && ::dup2(out, 1) < 0) return errno;
  // Must follow the dup2 onto 1, so that standard error copies the redirected output and not the
  // inherited one.
  if (p.err_to_out) {
    if (::dup2(1, 2) < 0) return errno;
  } else {
    int e = p.err_null ? devnull : p.err_fd >= 0 ? p.err_fd : p.err_pipe[1];
    if (e >= 0 && ::dup2(e, 2) < 0) return errno;
  }
  // If a standard descriptor was closed at entry, open may have returned 0, 1 or 2, which must
  // stay open.
  if (devnull > 2) ::close(devnull);
  return 0;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Env Env::inherit(const Host& host) {
  Env e;
  e.vars_ = host.env;
  return e;
}

std::optional<std::string> Env::get(const std::string& name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::filesystem::path> find_program(const std::string& program,
                                                  const std::string& search_path) {
  // The first match wins. An empty entry stands for the current directory.
  for (const auto& dir : split(search_path, ':')) {
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// At most one field is set: a program returning 3 gives code 3, and one ended by SIGKILL gives
// signal 9 with no code, so success() is false.
ExitStatus decode_wait_status(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) s.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
  return s;
}

// The source is left with -1 everywhere, so its destructor closes nothing and waiting on it
// reports an error.
Child::Child(Child&& o) noexcept
    : pid_(o.pid_), out_(o.out_), err_(o.err_), reaped_(o.reaped_) {
  o.pid_ = -1;
  o.out_ = o.err_ = -1;
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    close_fd(out_);
    close_fd(err_);
    pid_ = o.pid_;
    out_ = o.out_;
    err_ = o.err_;
    reaped_ = o.reaped_;
    o.pid_ = -1;
    o.out_ = o.err_ = -1;
  }
  return *this;
}

// Only the pipe ends are released; a child that is still running is neither signalled nor waited
// for.
Child::~Child() {
  close_fd(out_);
  close_fd(err_);
}

int Child::take_out() {
  int fd = out_;
  out_ = -1;
  return fd;
}

int Child::take_err() {
  int fd = err_;
  err_ = -1;
  return fd;
}

Result<ExitStatus> Child::wait() {
  if (pid_ < 0) return err("no process to wait for");
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return err("waitpid: " + errno_text(errno));
  }
  reaped_ = true;
  return decode_wait_status(status);
}

// An empty result also covers a Child without a process and a failed waitpid, so it does not prove
// that the child is running.
std::optional<ExitStatus> Child::try_wait() {
  if (pid_ < 0) return std::nullopt;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    return decode_wait_status(status);
  }
  return std::nullopt;
}

Result<ExitStatus> Child::wait(const StopToken& stop) {
  if (pid_ < 0) return err("no child to wait for");
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return decode_wait_status(status);
    }
    if (r < 0 && errno != EINTR) return err("waitpid: " + errno_text(errno));
    // The status is checked before the stop, so a child that has already ended gives its status
    // even when a stop is pending.
    if (!stop.sleep_for(std::chrono::milliseconds(20))) return err("stopped");
  }
}

Result<Child> spawn(const Command& cmd) {
  Prepared p;
  if (auto s = prepare(cmd, p); !s) return s.failure();
  // Both ends are close-on-exec: a successful execve closes the child's write end and the parent
  // reads 0 bytes, while a failed step sends its errno as one int.
  int status_pipe[2];
  if (pipe_cloexec(status_pipe) != 0) return err("pipe: " + errno_text(errno));

  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(status_pipe[0]);
    ::close(status_pipe[1]);
    return start_failed(cmd.program, e);
  }
  if (pid == 0) {
    ::close(status_pipe[0]);
    int e = apply_child_setup(cmd, p, true);
    // Descriptors some library opened without close-on-exec must not reach the child (a
    // listening socket held by a long-running game would outlive the launcher).
    if (e == 0) close_descriptors_from_3(status_pipe[1]);
    if (e == 0) {
      ::execve(p.program.c_str(), p.argv.data(), p.envp.data());
      e = errno;
    }
    ssize_t ignored = ::write(status_pipe[1], &e, sizeof e);
    (void)ignored;
    ::_exit(127);
  }
  // Set the group from this side too, so it exists before anyone signals it.
  if (cmd.new_group) ::setpgid(pid, pid);
  ::close(status_pipe[1]);
  int child_errno = 0;
  ssize_t n;
  // Blocks until the child has called exec or failed. The parent's own write end had to be closed
  // first, or this read would never see end of file.
  do {
    n = ::read(status_pipe[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(status_pipe[0]);
  // A full int means the program never ran. No Child is returned for it, so the process is reaped
  // here.
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // ENOENT can come from chdir as well as from execve; checking the folder decides which path
    // the error names.
    if (cmd.cwd && child_errno == ENOENT && !std::filesystem::is_directory(*cmd.cwd))
      return file_error(*cmd.cwd, child_errno);
    return start_failed(cmd.program, child_errno);
  }
  // The read ends pass to the Child and are set to -1 below, so that Prepared does not close them
  // too.
  Child child(pid, p.out_pipe[0], p.err_pipe[0]);
  p.out_pipe[0] = p.err_pipe[0] = -1;
  return child;
}

Result<void> exec_replace(const Command& cmd) {
  Prepared p;
  if (auto s = prepare(cmd, p); !s) return s;
  // This changes the calling process itself: after a failure its working folder, standard input
  // and redirected output may already be replaced.
  if (int e = apply_child_setup(cmd, p, false); e != 0) return start_failed(cmd.program, e);
  ::execve(p.program.c_str(), p.argv.data(), p.envp.data());
  return start_failed(cmd.program, errno);
}

Result<void> signal_group(pid_t pgid, int sig) {
  // kill(0) would signal the caller's own group, and the -1 of an empty Child would be negated
  // into process 1.
  if (pgid <= 0) return err("no process group");
  if (::kill(-pgid, sig) != 0) return err("kill: " + errno_text(errno));
  return {};
}

Result<Captured> run_capture(Command cmd, bool capture_err) {
  cmd.out = Redirect::Pipe();
  if (capture_err) cmd.err = Redirect::Pipe();
  auto child = spawn(cmd);
  if (!child) return child.failure();
  Captured c;
  struct pollfd fds[2];
  int nfds = 0;
  fds[nfds++] = {child->out_fd(), POLLIN, 0};
  if (capture_err) fds[nfds++] = {child->err_fd(), POLLIN, 0};
  std::string* sinks[2] = {&c.out, &c.err};
  int open_count = nfds;
  char buf[65536];
  // Both pipes are drained together, because a child blocked on a full pipe that nobody reads
  // would never finish. The loop ends when each pipe reaches end of file, so a descendant still
  // holding a write end keeps it going.
  while (open_count > 0) {
    int r = ::poll(fds, nfds, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < nfds; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips negative descriptors, so a finished pipe no longer wakes the loop; the Child
        // still owns and closes the real one.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  auto st = child->wait();
  if (!st) return st.failure();
  c.status = *st;
  return c;
}

}  // namespace tor::platform

#include <thread>

namespace tor::platform {

Result<void> start_detached(const Command& cmd) {
  auto child = spawn(cmd);
  if (!child) return child.failure();
  // The thread takes over the Child and blocks in wait, so the ended process does not stay a
  // zombie.
  std::thread([c = std::move(*child)]() mutable { (void)c.wait(); }).detach();
  return {};
}

// False covers a failed start, a nonzero exit and an end by signal alike.
bool succeeds(Command cmd) {
  cmd.out = Redirect::Null();
  cmd.err = Redirect::Null();
  auto child = spawn(cmd);
  if (!child) return false;
  auto st = child->wait();
  return st && st->success();
}

}  // namespace tor::platform
