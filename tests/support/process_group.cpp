/*
 * Scans the stat files in /proc for running processes of a given group, and repeats the scan until
 * none is left or time is up.
 */
#include "support/process_group.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tor::test {

bool group_has_live_members(pid_t pgid) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(e.path() / "stat");
    std::string stat;
    // A process may end between the listing and this read; it is then skipped.
    if (!std::getline(f, stat)) continue;
    // pid (comm) state ppid pgrp ...; comm may hold blanks and parentheses.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // For "7 (a) b) S 1 42" this leaves " S 1 42": state S, parent 1, group 42.
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (!(rest >> state >> ppid >> pgrp)) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') return true;
  }
  return false;
}

bool wait_group_stopped(pid_t pgid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (!group_has_live_members(pgid)) return true;
    // Checked after the scan, so even a zero limit looks once.
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tor::test
