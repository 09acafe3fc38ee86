#include "platform/liveness.hpp"

#include <time.h>

#include <string>

#ifdef __APPLE__
#include <sys/proc.h>
#include <sys/sysctl.h>
#else
#include <fstream>
#include <sstream>
#endif

namespace tor::platform {

uint64_t awake_millis() {
  timespec ts{};
#ifdef __APPLE__
  // CLOCK_MONOTONIC on macOS keeps counting through sleep; the uptime clock does not.
  clock_gettime(CLOCK_UPTIME_RAW, &ts);
#else
  // Linux's CLOCK_MONOTONIC stands still while the system is suspended (CLOCK_BOOTTIME does not).
  clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

std::optional<uint64_t> process_token(pid_t pid) {
  if (pid <= 0) return std::nullopt;
#ifdef __APPLE__
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
  struct kinfo_proc info {};
  size_t size = sizeof info;
  if (sysctl(mib, 4, &info, &size, nullptr, 0) != 0 || size == 0) return std::nullopt;
  if (info.kp_proc.p_stat == SZOMB) return std::nullopt;
  const auto& t = info.kp_proc.p_un.__p_starttime;
  return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_usec);
#else
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name (field 2) is in parentheses and may hold anything, blanks and ')' too: the
  // fields after the last ')' are plain.
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  rest >> state;  // field 3
  if (state.empty() || state == "Z" || state == "X") return std::nullopt;
  std::string field;
  for (int i = 4; i <= 22 && rest >> field; ++i)
    if (i == 22) {
      try {
        return std::stoull(field);
      } catch (...) {
        return std::nullopt;
      }
    }
  return std::nullopt;
#endif
}

}  // namespace tor::platform
