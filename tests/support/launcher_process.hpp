#pragma once
// Starts the real launcher executable as a child (its own HOME, the browser shell) and reads the
// address it serves on.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace tor::test {

struct Served {
  platform::Child child;
  std::string url;    // as printed, with the token
  int port = 0;
  std::string token;
  std::string stderr_text;  // what it wrote until it printed the address
};

// Runs the launcher with the arguments and environment changes; waits (up to 20 s) for the
// "[launcher] serving" line. Nothing when it ended or never printed it.
std::optional<Served> serve_launcher(const std::filesystem::path& home,
                                     const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env = {});

struct Finished {
  int code = -1;
  int pid = -1;  // the launcher's process id
  std::string out, err;
};
// Runs the launcher to its end with a timeout (then it is killed and code is -1).
Finished run_launcher(const std::filesystem::path& home, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {}, int timeout_s = 20);
// The same, calling `on_output` with the launcher's process id and its standard output so far
// each time more of it arrives (to act on the launcher at a given point of its run).
using OnOutput = std::function<void(int pid, const std::string& out)>;
Finished run_launcher(const std::filesystem::path& home, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, int timeout_s,
                      const OnOutput& on_output);

}  // namespace tor::test
