#pragma once
// Whether a process group still has running members. Zombies do not count: a stopped job's
// orphans are reaped by the machine's init whenever it gets to them.
#include <sys/types.h>

#include <chrono>

namespace tor::test {

bool group_has_live_members(pid_t pgid);
// Polls until the group has no running member; false when some still run after `limit`.
bool wait_group_stopped(pid_t pgid, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace tor::test
