/*
 * Turns the text of an input map into lists of inputs per control, and turns such lists back into
 * text. The reader goes line by line, with the current section as its main state: lines of the
 * three device sections become map entries, while lines of other sections are collected and travel
 * in InputFile::other to the renderer, which puts them last. The reader and validate share the
 * same two name checks, so whatever was read also passes validate. The renderer checks nothing, so
 * bindings from elsewhere need validate first.
 */
#include "controls/input_map_text.hpp"

#include <algorithm>

#include "common/json.hpp"
#include "common/text.hpp"

namespace tor::controls {

namespace {

// Each line must start with "#". The text names [keyboard] at the start of a line, which would
// otherwise open that section when the file is read back.
constexpr std::string_view kHeader =
    "# Torvane 2 recomp: controls, read by the game through PS3_INPUT_MAP.\n"
    "# Written by the launcher (Controls); hand edits are fine, but comments in\n"
    "# [keyboard], [mouse_buttons] and [controller] are not kept. A control left\n"
    "# out keeps its default, \"\" unbinds it. Names: launcher/README.md, \"Controls\".\n";

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters pass through
// untouched.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The result points into the argument's text and must not outlive it. Leading blanks stay, which
// keeps the indentation of carried-over lines.
std::string_view rtrim_view(std::string_view s) {
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The line up to a "#" or ";" that stands outside quotes.
std::string_view strip_comment(std::string_view line) {
  // Holds the quote character that is open, or 0. Only the same character closes it, so in hash =
  // "#" # note the cut falls at the second "#". An unclosed quote runs to the end of the line and
  // nothing after it is cut.
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#' || c == ';') {
      return line.substr(0, i);
    }
  }
  return line;
}

// Drops the characters wherever they stand, not just at the ends: ["a", "b"] without quotes and
// brackets becomes a, b.
std::string without(std::string_view s, std::string_view drop) {
  std::string out;
  for (char c : s)
    if (drop.find(c) == std::string_view::npos) out += c;
  return out;
}

bool good_name(std::string_view s) {
  if (s.empty() || s.size() > 32) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// An input may also be a key's own character ("#", ";", "="): any visible ASCII character but
// those the reader takes for quoting or list syntax, so that what is written reads back the same.
bool good_input(std::string_view s) {
  if (s.empty() || s.size() > 32) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return c > ' ' && c < 0x7f && std::string_view("\"'[],").find(c) == std::string_view::npos;
  });
}

// The replace handler matters: by default the JSON library throws on invalid UTF-8, and a rejected
// name may hold any bytes.
std::string quoted(const std::string& s) {
  return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

enum class Section { none, keyboard, mouse_buttons, controller, other };

// Expects a lower-case name. "mouse" alone is not a device section here, so its lines are carried
// over like those of an unknown section.
Section section_of(const std::string& name) {
  if (name == "keyboard" || name == "keys") return Section::keyboard;
  if (name == "mouse_buttons" || name == "mouse.buttons") return Section::mouse_buttons;
  if (name == "controller" || name == "gamepad" || name == "pad") return Section::controller;
  return Section::other;
}

}  // namespace

const std::vector<std::string_view>& canonical_controls() {
  static const std::vector<std::string_view> names = {
      "cross", "circle",  "square",  "triangle", "l1",    "r1",      "l2",      "r2",
      "l3",    "r3",      "start",   "select",   "up",    "down",    "left",    "right",
      "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};
  return names;
}

InputFile parse_input_map(std::string_view text) {
  InputFile file;
  std::vector<std::string> other;  // lines of the sections we do not own
  Section current = Section::none;

  for (const auto& piece : split(text, '\n')) {
    std::string_view raw = piece;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    std::string_view line = trim(strip_comment(raw));
    if (!line.empty() && line.front() == '[') {
      std::string_view inner = line.substr(1);
      // Without a "]" find gives npos and the whole rest is taken, so "[keyboard" still opens the
      // section.
      inner = inner.substr(0, inner.find(']'));
      std::string name = lower_ascii(trim(inner));
      current = section_of(name);
      if (name == "mouse") file.has_mouse = true;
      if (current == Section::other) {
        // Puts one blank line between carried-over sections, but none before the first and no
        // second one where the file already had it.
        if (!other.empty() && !other.back().empty()) other.emplace_back();
        // Stores the raw line, not the stripped one, so comments in these sections survive a save.
        other.emplace_back(rtrim_view(raw));
      }
      continue;
    }

    // A control given twice keeps its last accepted line. That also holds across [keyboard] and
    // [keys], which fill the same map.
    ControlMap* map = nullptr;
    switch (current) {
      case Section::none:
        continue;  // the header comment lives here
      case Section::other:
        other.emplace_back(rtrim_view(raw));
        continue;
      case Section::keyboard:
        map = &file.bindings.keyboard;
        break;
      case Section::mouse_buttons:
        map = &file.bindings.mouseButtons;
        break;
      case Section::controller:
        map = &file.bindings.controller;
        break;
    }

    // The first "=" splits the line, so square = "=" still binds the input "=".
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string control = lower_ascii(trim(without(line.substr(0, eq), "\"")));
    // A line with no name could never be saved back; skip it like any other malformed line.
    if (control.empty()) continue;
    std::vector<std::string> inputs;
    // Quotes go before the split, so "a, b" and ["a", "b"] give the same two inputs.
    for (const auto& piece : split(without(line.substr(eq + 1), "\"'[]"), ',')) {
      std::string_view t = trim(piece);
      // Skipping these leaves the list empty for "", [] and none, which stores the control as
      // unbound instead of leaving it out.
      if (t.empty() || lower_ascii(t) == "none") continue;
      inputs.emplace_back(t);
    }
    // Only what a save can write back is read: a name the writer refuses, shown and sent back by
    // the controls view, would otherwise refuse every later save of the controls.
    if (!good_name(control) ||
        !std::all_of(inputs.begin(), inputs.end(), [](const auto& i) { return good_input(i); }))
      continue;
    (*map)[control] = std::move(inputs);
  }

  while (!other.empty() && trim(other.back()).empty()) other.pop_back();
  for (const auto& l : other) {
    file.other += l;
    file.other += '\n';
  }
  return file;
}

void write_section(std::string& out, std::string_view section, const ControlMap& map) {
  if (map.empty()) return;
  out += "\n[";
  out += section;
  out += "]\n";
  auto line = [&out](const std::string& control, const std::vector<std::string>& inputs) {
    out += control;
    // Eight is the length of the longest canonical names, such as triangle, so the equals signs
    // line up. A longer name is written in full.
    if (control.size() < 8) out.append(8 - control.size(), ' ');
    out += " = \"";
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (i) out += ", ";
      // Written without escaping, which works because good_input refuses quotes and commas.
      out += inputs[i];
    }
    out += "\"\n";
  };
  const auto& canon = canonical_controls();
  for (auto name : canon)
    if (auto it = map.find(std::string(name)); it != map.end()) line(it->first, it->second);
  // Names outside the canonical list follow in the map's own sorted order, so the same bindings
  // give the same text.
  for (const auto& [control, inputs] : map)
    if (std::find(canon.begin(), canon.end(), control) == canon.end()) line(control, inputs);
}

std::string render_input_map(const InputFile& file) {
  std::string out(kHeader);
  write_section(out, "keyboard", file.bindings.keyboard);
  write_section(out, "mouse_buttons", file.bindings.mouseButtons);
  write_section(out, "controller", file.bindings.controller);
  // Text from the reader begins with its own section header, so placing it last cannot add its
  // lines to [controller]. Trimming its end keeps the file from growing with each save.
  if (!trim(file.other).empty()) {
    out += '\n';
    out += rtrim_view(file.other);
    out += '\n';
  }
  return out;
}

namespace {

Error bad_input_map(std::string text) {
  // Copied before text is moved from, since both the message and the detail need it.
  std::string detail = text;
  return err(Code::bad_input_map, std::move(text), {{"detail", std::move(detail)}});
}

}  // namespace

Result<void> validate(const Bindings& b) {
  for (const ControlMap* map : {&b.keyboard, &b.mouseButtons, &b.controller}) {
    for (const auto& [control, inputs] : *map) {
      if (!good_name(control)) return bad_input_map(quoted(control) + ": not a control name");
      for (const auto& input : inputs)
        if (!good_input(input)) return bad_input_map(quoted(input) + ": not an input name");
    }
  }
  return {};
}

}  // namespace tor::controls
