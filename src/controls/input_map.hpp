#pragma once
// The game's input map file in the launcher's data folder: where it lives, what the controls view
// reads and writes, the reset to the game's defaults, and what the launch environment needs.
#include <filesystem>
#include <optional>

#include "common/json.hpp"
#include "common/result.hpp"
#include "controls/input_map_text.hpp"
#include "platform/host.hpp"

namespace tor::controls {

// data folder/input.toml
std::filesystem::path input_map_path(const platform::Host& host);

struct InputMapView {
  std::filesystem::path path;
  bool exists = false;  // the file could be read
  Bindings bindings;    // empty maps without a file
};

// What the game is told: the file when it can be read, and whether it has a [mouse] section.
struct InputEnv {
  std::optional<std::filesystem::path> path;
  bool mouse = false;
};

// No file gives the defaults (exists false); a file that is there but cannot be read is an error.
Result<InputMapView> get_input_map(const platform::Host& host);
// Checks the names first (nothing is written when one is bad), keeps the file's other sections,
// refuses to replace a file it cannot read,
// and replaces the file through input.toml.tmp so the game never reads a half-written map.
// Returns the file's path; a write failure gives the system's error text.
Result<std::filesystem::path> save_input_map(const platform::Host& host, const Bindings& b);
// Moves the file aside as input.toml.bak (replacing an older one); without a file, nothing.
Result<void> reset_input_map(const platform::Host& host);
InputEnv input_env(const platform::Host& host);

}  // namespace tor::controls
