#pragma once
// The native window: one WebKitGTK web view showing the embedded page, commands carried by a
// script message handler with reply (the page gets a promise), events pushed by evaluating script
// on the UI thread, and GTK's own dialogs.
#include <memory>
#include <string>

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace tor::app {
class Dispatcher;
}

namespace tor::shell {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Torvane 2 recomp";
  std::string page = "index.html";
  int width = 1100, height = 740;
  int min_width = 880, min_height = 600;
};

class GtkShell : public Shell {
 public:
  // Opens the display and builds the window; fails when there is no display to show it on.
  static Result<std::unique_ptr<GtkShell>> create(const WindowConfig& config);
  ~GtkShell() override;

  void set_dispatcher(app::Dispatcher* d);
  // Loads the page and runs the GTK main loop until quit() or the window closes.
  int run();

  void emit(std::string_view name, const json& payload) override;
  void post_to_ui(std::function<void()> fn) override;
  void run_on_ui_and_wait(std::function<void()> fn) override;
  bool on_ui_thread() const override;
  void quit(int code) override;
  bool set_app_icon(std::optional<std::string_view> png) override;

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tor::shell
