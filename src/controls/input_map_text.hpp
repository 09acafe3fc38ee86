#pragma once
// The text of the game's input map (input.toml): a lenient reader that keeps hand-written
// sections it does not own, a writer in canonical order, and the check of control and input
// names. Pure text work, no files.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace tor::controls {

// Control name -> input names. An empty list unbinds the control; a control that is absent keeps
// the game's default.
using ControlMap = std::map<std::string, std::vector<std::string>>;

struct Bindings {
  ControlMap keyboard;
  ControlMap mouseButtons;
  ControlMap controller;

  bool operator==(const Bindings&) const = default;
};

// The three devices by the names the page and the file use.
inline constexpr std::pair<const char*, ControlMap Bindings::*> kDevices[] = {
    {"keyboard", &Bindings::keyboard},
    {"mouseButtons", &Bindings::mouseButtons},
    {"controller", &Bindings::controller},
};

struct InputFile {
  Bindings bindings;
  // Every section the launcher does not own, as written (header lines included), so a save keeps
  // the user's own additions.
  std::string other;
  // The file has a [mouse] section (any case); the game then expects the mouse variables.
  bool has_mouse = false;
};

// The controls of the pad in the order the file lists them.
const std::vector<std::string_view>& canonical_controls();

InputFile parse_input_map(std::string_view text);
std::string render_input_map(const InputFile& file);
// Appends a blank line, "[section]" and one line per control; nothing for an empty map.
void write_section(std::string& out, std::string_view section, const ControlMap& map);
// Every control name is 1 to 32 ASCII letters, digits or "_"; every input name 1 to 32 visible
// ASCII characters other than quotes, brackets and commas. The reader keeps only lines whose names
// pass, so what the controls view is shown can always be saved back. The first bad one gives
// "\"{name}\": not a control name" or "... not an input name".
Result<void> validate(const Bindings& b);

}  // namespace tor::controls
