#pragma once
// The back end's whole command surface: one declarative table of {name, how it runs, handler}.
// Handlers only adapt JSON to the modules' typed calls and back.
#include <span>
#include <string>
#include <string_view>

#include "app/args.hpp"
#include "app/state.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "game/session.hpp"
#include "platform/host.hpp"

namespace tor::shell {
class Shell;
}

namespace tor::app {

// What every handler may use.
struct Context {
  const platform::Host& host;
  AppState& state;
  shell::Shell* shell = nullptr;  // absent in tests that call handlers directly
  // The page runs in a browser (the --serve shell), which has no native file dialogs.
  bool browser_shell = false;

  events::SinkRef events() const { return state.events; }
  // Whether the page can load files by address (kFilesPath) from this shell.
  bool serves_files() const;
  // What a game session started by a command hears and tells.
  game::SessionContext session() const;
  // Shows the application's own picture through the shell (nothing without one).
  desktop::ShowIcon show_icon() const;
};

enum class RunsAs {
  ui,        // on the UI thread, one at a time
  task,      // on the task pool
  blocking,  // on the pool reserved for long, blocking work
};

using Handler = Result<json> (*)(Context&, const Args&);

struct CommandDef {
  std::string_view name;
  RunsAs runs_as;
  Handler handler;
  std::string_view args = {};  // the arguments it takes (see ArgDecl)
  // What it answers, in the contract's type words (see contract.hpp): a record's name, text,
  // bool, int, null, [T] a list, map<T> an object of named T, and a trailing ? for "or null".
  std::string_view answer = {};
};

std::span<const CommandDef> command_table();

// The page's text for a one-line log on standard error: control characters (line breaks, escape
// sequences, C1 controls) written as backslash escapes, so a message can neither
// start a line of its own nor act on the terminal.
std::string escape_controls(std::string_view utf8);
const CommandDef* find_command(std::string_view name);

}  // namespace tor::app
