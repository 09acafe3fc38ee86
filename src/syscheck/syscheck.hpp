#pragma once
// "Check my Mac": what on this Mac can stop the launcher or the game, each row with what to do
// and, where a System Settings pane fixes it, that pane's address. Probes only: nothing on disk
// or in the system changes. A probe whose tool is missing or answers something unexpected gives
// its row the state "unknown", never an error.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.hpp"

namespace tor::syscheck {

struct Row {
  std::string id;     // quarantine, gatekeeper, rosetta, clt, disk, notifications, translocated
  std::string state;  // ok, warn, fail, unknown
  std::string text;   // in English
  std::optional<std::string> settings;  // an x-apple.systempreferences: address, or none
  std::string key;                      // which text, for the page's own words
  std::vector<std::pair<std::string, std::string>> vars;
};

struct Facts {
  // The launcher's own application bundle, if it runs from one.
  std::optional<std::filesystem::path> bundle;
  // What the window said about notifications (Shell::notice_state).
  std::string notifications = "unknown";
};

std::vector<Row> system_check(const platform::Host& host, const Facts& facts);

// The rows as lines for a report's system.txt: "  id: state — text".
std::string rows_text(const std::vector<Row>& rows);

}  // namespace tor::syscheck
