#pragma once
// One build at a time per home, across launchers: every job that builds or changes the port's
// sources (an install, a rebuild, a source pull, the build tools' install, the headless prepare)
// holds one exclusive lock on a file in the launcher's data folder while it runs. The lock is
// the kernel's (flock on an open file), so it ends with the process that holds it, however that
// process ends: a lock file left by a launcher that died is simply taken by the next one.
#include <string>

#include "common/result.hpp"
#include "platform/host.hpp"

namespace tor::setup {

class BuildLock {
 public:
  // Takes the lock without waiting. Held elsewhere (another launcher, a --prepare, or another
  // lane of this launcher): a job-running error saying so; a data folder that cannot be written:
  // a failed error whose text is the path and the reason.
  static Result<BuildLock> take(const platform::Host& host);

  BuildLock(BuildLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  BuildLock& operator=(BuildLock&& other) noexcept;
  BuildLock(const BuildLock&) = delete;
  BuildLock& operator=(const BuildLock&) = delete;
  ~BuildLock();

 private:
  explicit BuildLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// What a window job answers when the lock cannot be taken: the busy refusal as it stands, a
// folder that cannot be written with what it is.
inline Error lock_refusal(const Error& e) {
  return e.code == Code::job_running ? e : err("couldn't write the launcher's folder: " + e.text);
}

// The refusal when the lock is held elsewhere.
inline constexpr const char* kBuildBusyText =
    "another setup of Torvane 2 is already running (an install, a rebuild or a source pull, in "
    "this launcher or another one): wait for it to end";

}  // namespace tor::setup
