#pragma once
// The native window: one WebKitGTK web view showing the embedded page, commands carried by a
// script message handler with reply (the page gets a promise), events pushed by evaluating script
// on the UI thread, and GTK's own dialogs.
//
// The window lives in a module of its own (torvane2-launcher-window.so beside the executable),
// loaded only when a window opens: the browser shell and the headless modes never load GTK or
// WebKit. The module sees the launcher only through WindowHost.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "formats/png.hpp"
#include "shell/assets.hpp"
#include "shell/shell.hpp"

namespace tor::shell {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Torvane 2 recomp";
  std::string page = "index.html";
  int width = 1100, height = 740;
  int min_width = 880, min_height = 600;
};

// What the window needs of the launcher.
struct WindowHost {
  using Reply = std::function<void(Result<json>)>;
  // Runs a command where it belongs and answers once (the dispatcher's invoke).
  std::function<void(std::string_view command, json args, Reply reply)> invoke;
  // Parses the page's message text (refusing a member named twice).
  std::function<std::optional<json>(std::string_view)> parse;
  std::function<const Asset*(std::string_view path)> find_asset;
  // The launcher's own icon, for the window until the disc's icon replaces it.
  formats::Picture mark;
};

class WindowShell : public Shell {
 public:
  // Loads the page and runs the GTK main loop until quit() or the window closes.
  virtual int run() = 0;
};

// Loads the window module and opens the display and the window; fails when the module is missing
// or there is no display to show it on.
Result<std::unique_ptr<WindowShell>> open_window(const WindowConfig& config, WindowHost host);

}  // namespace tor::shell

// The module's one entry point, looked up by name.
extern "C" {
using tor_window_create_fn = tor::shell::WindowShell* (*)(const tor::shell::WindowConfig* config,
                                                          tor::shell::WindowHost* host,
                                                          std::string* error);
}
