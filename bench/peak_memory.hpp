#pragma once
// Peak memory of a piece of work, measured inside the benchmark process: Linux's high-water mark
// of the resident set is reset just before the work starts, so the peak above the idle level and
// what stays resident afterwards can be read once it ends. Zero where /proc is not available.
#include <fstream>
#include <string>

namespace tor::bench {

// The "Vm..." line of /proc/self/status in KiB.
inline long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return 0;
}

class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    idle_ = status_kib("VmRSS");
  }
  // MiB above the resident size at the start: the highest point so far, and now.
  double peak_mib() const { return (status_kib("VmHWM") - idle_) / 1024.0; }
  double kept_mib() const { return (status_kib("VmRSS") - idle_) / 1024.0; }

 private:
  long idle_ = 0;
};

}  // namespace tor::bench
