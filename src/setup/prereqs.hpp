#pragma once
// The checklist shown before anything is installed: is each thing the install and the game need
// present, and if not, what to do. Probes only; nothing on disk changes.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/host.hpp"

namespace tor::setup {

struct CheckItem {
  std::string level;  // "ok", "warn", "fail", "info", "optional"
  std::string name;
  std::string message;
  std::string key;
  std::vector<std::pair<std::string, std::string>> vars;
  std::optional<std::filesystem::path> path;
  bool optional = false;

  static CheckItem make(std::string level, std::string name, std::string key, std::string message);
  static CheckItem at(std::string level, std::string name, const std::filesystem::path& p);
  CheckItem& with_path(const std::filesystem::path& p);
  CheckItem& var(std::string name, std::string value);
  CheckItem& var(std::string name, uint64_t value) { return var(std::move(name), std::to_string(value)); }
  CheckItem& as_optional() {
    optional = true;
    return *this;
  }
};

struct Prereqs {
  bool supported = true;
  bool clt = false;
  std::vector<CheckItem> checks;
  bool ok = false;
  bool deps = false;
  bool bootstrap = false;
  std::filesystem::path depsDir;
  std::optional<std::filesystem::path> sources;
  bool elfs = false;
  bool decrypt = false;
  bool disc = false;
  bool buildsOk = false;
  std::optional<uint64_t> freeGb;
  uint64_t needGb = 6;
};


// Apple's Command Line Tools: the folder xcode-select names (when it names one that exists), and
// whether the tools in it work.
struct CltState {
  std::optional<std::filesystem::path> dir;
  bool installed = false;
};
CltState clt_state(const platform::Host& host);
bool clt_installed(const platform::Host& host);
Result<void> open_clt_installer(const platform::Host& host);
Prereqs check_prereqs(const platform::Host& host);

}  // namespace tor::setup
