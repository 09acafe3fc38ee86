#pragma once
// A shell without a window, for tests that drive sessions and icons in-process: work meant for the
// UI thread runs at once on the calling thread; events, the quit code and the application-icon
// calls are recorded.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "support/event_recorder.hpp"

namespace tor::test {

class RecordingShell : public shell::Shell {
 public:
  void emit(std::string_view name, const json& payload) override { events.emit(name, payload); }
  void post_to_ui(std::function<void()> fn) override { fn(); }
  void run_on_ui_and_wait(std::function<void()> fn) override { fn(); }
  bool on_ui_thread() const override { return true; }
  void quit(int code) override {
    std::lock_guard<std::mutex> g(m_);
    quit_code_ = code;
  }
  bool set_app_icon(std::optional<std::string_view> png) override {
    std::lock_guard<std::mutex> g(m_);
    icons_.push_back(png ? std::optional<std::string>(std::string(*png)) : std::nullopt);
    return true;
  }
  std::optional<int> quit_code() {
    std::lock_guard<std::mutex> g(m_);
    return quit_code_;
  }
  // Every set_app_icon call so far: the PNG bytes, or nothing for the launcher's own icon.
  std::vector<std::optional<std::string>> icon_calls() {
    std::lock_guard<std::mutex> g(m_);
    return icons_;
  }

  EventRecorder events;

 private:
  std::mutex m_;
  std::optional<int> quit_code_;
  std::vector<std::optional<std::string>> icons_;
};

}  // namespace tor::test
