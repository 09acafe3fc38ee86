#pragma once
// The native window: one web view showing the embedded page, commands carried by a script message
// handler with reply (the page gets a promise), events pushed by evaluating script on the UI
// thread, and the system's own dialogs. WebKitGTK on Linux (gtk_shell.cpp), WKWebView on macOS.
#include <functional>
#include <memory>
#include <optional>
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
  // The name the system's notifications give the launcher.
  std::string app_name = "Torvane 2 Launcher";
  std::string page = "index.html";
  int width = 1100, height = 740;
  int min_width = 880, min_height = 600;
  // The page's own background (its --bg): the web view is painted with it before the page has
  // loaded, so the window does not flash light grey at start.
  struct Rgb {
    int r, g, b;
  } background{0x0a, 0x0b, 0x0d};
};

// What the window needs of the launcher.
struct WindowHost {
  // Runs the page's commands; it outlives the window.
  CommandHandler* commands = nullptr;
  // Parses the page's message text (refusing a member named twice).
  std::function<std::optional<json>(std::string_view)> parse;
  std::function<const Asset*(std::string_view path)> find_asset;
  // The launcher's own icon, for the window until the disc's icon replaces it.
  formats::Picture mark;
  // The launcher's exit handler, for a window that the system ends without returning from run()
  // (macOS quitting, logging out, restarting); called once, on a thread of its own.
  std::function<void()> exit_handler;
};

class WindowShell : public Shell {
 public:
  // Loads the page and runs the main loop until quit() or the window closes.
  virtual int run() = 0;
};

// Opens the display and the window; fails when there is no display to show it on (and on Linux
// when the window module is missing).
Result<std::unique_ptr<WindowShell>> open_window(const WindowConfig& config, WindowHost host);

}  // namespace tor::shell
