#pragma once
// Whether a process that is not our child still lives, and a clock that stops while the machine
// sleeps: what a watcher needs to time a game it did not start itself.
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace tor::platform {

// Milliseconds of a clock that never jumps and does not advance while the system sleeps
// (CLOCK_UPTIME_RAW on macOS, CLOCK_MONOTONIC on Linux); only differences mean anything.
uint64_t awake_millis();

// A token that tells this process from a later one given the same id (its start time as the
// system keeps it), or nothing when no live process has that id. A zombie (ended, not yet
// reaped by its parent) counts as ended.
std::optional<uint64_t> process_token(pid_t pid);

// The process with this id is the one the token was taken from, and it has not ended.
inline bool same_process_alive(pid_t pid, uint64_t token) {
  auto now = process_token(pid);
  return now && *now == token;
}

}  // namespace tor::platform
