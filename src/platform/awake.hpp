#pragma once
// Keeping a long job going while the player is away: the Mac must not fall asleep (a power
// assertion held by caffeinate for the job's whole life) and the launcher, often hidden behind
// the game or another window, must not be slowed by App Nap while it reads the job's output.
#include <sys/types.h>

#include <string>

#include "platform/process.hpp"

namespace tor::platform {

// The command that keeps the Mac from idle sleep until process `pid` ends: "caffeinate -i -w
// <pid>", with the environment (and so the tool path) given.
Command keep_awake_command(pid_t pid, const Env& env);

// Starts it and returns; caffeinate ends by itself with the process. A Mac without caffeinate
// (or a host without its stand-in) only loses the assertion: the error is for a log line.
Result<void> keep_awake_while(pid_t pid, const Env& env);

// While one of these lives, the launcher is a user-initiated activity to macOS: no App Nap
// timer throttling. Elsewhere it does nothing. Any thread.
class Activity {
 public:
  explicit Activity(const std::string& reason);
  ~Activity();
  Activity(const Activity&) = delete;
  Activity& operator=(const Activity&) = delete;

 private:
  void* token_ = nullptr;  // the retained activity object on macOS
};

}  // namespace tor::platform
