#pragma once
// Child processes: each started in its own process group (so the whole tree can be signalled),
// with a working folder, an explicit environment, standard input from /dev/null and standard
// output and error inherited, discarded, piped or written to a file.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/stop.hpp"
#include "platform/host.hpp"

namespace tor::platform {

// An explicit child environment: starts from the host's (or empty) and is changed by name.
class Env {
 public:
  Env() = default;
  static Env inherit(const Host& host);
  void set(const std::string& name, const std::string& value) { vars_[name] = value; }
  void remove(const std::string& name) { vars_.erase(name); }
  std::optional<std::string> get(const std::string& name) const;
  const std::map<std::string, std::string>& vars() const { return vars_; }

 private:
  std::map<std::string, std::string> vars_;
};

struct Redirect {
  enum Kind { inherit, null, pipe, file, to_stdout } kind = inherit;
  std::filesystem::path path;  // for file
  bool append = false;         // for file: append instead of truncating

  static Redirect Inherit() { return {}; }
  static Redirect Null() { return {null, {}, false}; }
  static Redirect Pipe() { return {pipe, {}, false}; }
  static Redirect File(std::filesystem::path p, bool append = false) {
    return {file, std::move(p), append};
  }
  // Standard error only: the same destination as standard output.
  static Redirect ToStdout() { return {to_stdout, {}, false}; }
};

struct Command {
  std::string program;            // a path, or a bare name looked up on the child's PATH
  std::vector<std::string> args;  // the arguments after the program
  std::optional<std::filesystem::path> cwd;
  Env env;
  Redirect out, err;
  bool new_group = true;
};

struct ExitStatus {
  std::optional<int> code;    // set when the process exited
  std::optional<int> signal;  // set when a signal ended it
  bool success() const { return code && *code == 0; }
  // The exit code, or -1 when a signal ended the process or the status is unknown.
  int code_or_minus_one() const { return code ? *code : -1; }
};

// A started child. Owns the read ends of its pipes (closed when the Child is destroyed).
class Child {
 public:
  Child() = default;
  Child(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_(out_fd), err_(err_fd) {}
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Read ends of piped output; -1 when not piped. take_* hands ownership to the caller.
  int out_fd() const { return out_; }
  int err_fd() const { return err_; }
  int take_out();
  int take_err();
  // Waits for the child to end (retrying on interruption).
  Result<ExitStatus> wait();
  // The status when the child has ended, nothing while it runs.
  std::optional<ExitStatus> try_wait();
  // Waits like wait() until the child ends or a stop is requested (checked every 20 ms); the
  // error "stopped" leaves the child running and unreaped.
  Result<ExitStatus> wait(const StopToken& stop);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool reaped_ = false;
};

// The full path a program name resolves to on a search path, when there is one.
std::optional<std::filesystem::path> find_program(const std::string& program,
                                                  const std::string& search_path);

Result<Child> spawn(const Command& cmd);
// Replaces the current process image; returns only on failure.
Result<void> exec_replace(const Command& cmd);
// Sends a signal to the process group led by pgid.
Result<void> signal_group(pid_t pgid, int sig);
ExitStatus decode_wait_status(int status);

struct Captured {
  ExitStatus status;
  std::string out;
  std::string err;
};
// Runs a command to its end with standard output (and, when asked, standard error) captured.
Result<Captured> run_capture(Command cmd, bool capture_err = false);
// Runs a command with its output thrown away; whether it started and exited with 0.
bool succeeds(Command cmd);

}  // namespace tor::platform

namespace tor::platform {
// Stops a process tree through the group its leader heads: SIGTERM, or SIGKILL when forced.
inline void kill_tree(pid_t pid, bool force) { (void)signal_group(pid, force ? 9 : 15); }
}  // namespace tor::platform

namespace tor::platform {
// Starts a program that is not waited for (a thread reaps it when it ends). Only a failure to
// start is reported.
Result<void> start_detached(const Command& cmd);
}  // namespace tor::platform
