#pragma once
// Being asked to stop during the prepare mode: SIGTERM, or SIGINT and SIGHUP sent to the
// launcher's process group (Ctrl-C, a closed terminal). A setup job leads a process group of its
// own, so none of these reach it: the launcher ends the job's whole group itself and waits until no
// process of it is left before it ends, so the setup lock is released only when the build is gone.
#include <sys/types.h>

#include <chrono>
#include <future>
#include <string>

namespace tor::headless {

// How long a stopped job's group has after SIGTERM before SIGKILL.
inline constexpr std::chrono::seconds kStopGrace{8};

// Installs the handlers (they only record the signal) and ignores SIGPIPE, so a console that went
// away cannot end the launcher before its build.
void catch_stop_signals();
// The last stop signal received; 0 while none came.
int stop_signal();
// "SIGTERM", "SIGINT", "SIGHUP" or "signal {n}".
std::string signal_name(int sig);

// Waits for a job's exit code (-1 when the channel closed without one). When a stop signal comes
// meanwhile, the job's group gets SIGTERM, and SIGKILL after kStopGrace or at the next signal.
int wait_or_stop(std::future<int>& exit, pid_t group);
// After a job ended, when a stop signal came: waits until no process of its group is left,
// SIGKILL to what remains after kStopGrace.
void wait_group_gone(pid_t group);

}  // namespace tor::headless
