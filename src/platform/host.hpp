#pragma once
// Facts about the machine the launcher runs on, read once at start and passed down, so that
// modules never call getenv and tests can run side by side with their own HOME and PATH.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tor::platform {

struct Host {
  // The inherited environment, as raw bytes.
  std::map<std::string, std::string> env;
  // Root under which disc images appear when attached ("/Volumes" on macOS).
  std::filesystem::path volumes_root = "/Volumes";
  // Prefix of the fixed system paths the launcher probes (/Applications, /opt/homebrew, ...):
  // "/" except in tests, which lay such paths out under a temporary folder.
  std::filesystem::path system_root = "/";

  std::optional<std::string> var(const std::string& name) const;
  // A variable that is set and not empty.
  std::optional<std::string> nonempty(const std::string& name) const;
  // HOME, or "." when it is not set.
  std::filesystem::path home() const;
  // Where macOS leaves the user's crash reports.
  std::filesystem::path crash_reports() const;

  static Host from_environ(char** environ_ptr);
  static Host current();
};

}  // namespace tor::platform
