#pragma once
// system.txt of a report: the Mac, the launcher, the disc, the port build, and exactly how the
// game was started, so a report read elsewhere explains itself. The home folder's path is hidden.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.hpp"
#include "settings/locations.hpp"

namespace tor::report {

struct SessionFacts {
  uint64_t start = 0;  // Unix seconds
  std::filesystem::path disc;
  std::optional<std::filesystem::path> port;
  std::optional<settings::Builds> builds;
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;
  // The "Check my Mac" rows as lines, or empty.
  std::string checks = {};
};

std::string system_info(const platform::Host& host, const SessionFacts& facts);

}  // namespace tor::report
