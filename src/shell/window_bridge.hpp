#pragma once
// What the shells share of the page's protocol: the answer envelopes (all shells), the script that
// delivers an event and waiting for a task on the UI thread (the native windows). Header-only: the
// GTK window is a module that links nothing of the launcher.
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "shell/shell.hpp"

namespace tor::shell {

// ASCII-only JSON text: also a valid script literal, whatever the value holds.
inline std::string script_literal(const json& j) {
  return j.dump(-1, ' ', true, json::error_handler_t::replace);
}

inline json answer_ok(json value) {
  return json{{"ok", true}, {"value", std::move(value)}};
}
// A failure carries its English text, its code and the details the page's translation of the code
// fills in.
inline json answer_failed(const Error& e) {
  json details = json::object();
  for (const auto& [name, value] : e.details) details[name] = value;
  return json{{"ok", false},
              {"error", e.text},
              {"code", std::string(code_name(e.code))},
              {"details", std::move(details)}};
}
// Takes the result: a large answer (ten thousand save slots) is moved, not copied.
inline json answer_of(Result<json> r) {
  return r ? answer_ok(std::move(*r)) : answer_failed(r.failure());
}

// The script that hands an event to the page (a page not loaded yet has no __launcher). An
// event's place in a numbered stream goes beside the payload, in an envelope ({"id": "<job>.<seq>"}),
// as the browser shell's stream carries it in its id field.
inline std::string event_script(std::string_view name, const json& payload,
                                std::string_view id = {}) {
  std::string script = "window.__launcher&&window.__launcher.event(" +
                       script_literal(json(std::string(name))) + "," + script_literal(payload);
  if (!id.empty()) script += "," + script_literal(json{{"id", std::string(id)}});
  return script + ")";
}

// The page's own address. The window goes nowhere else: a file dropped on it, a link or a script
// that would take it away from the launcher's page is refused.
inline constexpr std::string_view kPageAddress = "app://launcher/";
inline bool stays_on_page(std::string_view uri) {
  return uri.starts_with(kPageAddress);
}

// Whether a page whose web-content process ended is loaded again: each time, unless that was the
// third end within a minute (a page that brings its process down as it loads would otherwise be
// loaded for ever).
class CrashReloads {
 public:
  using Clock = std::chrono::steady_clock;
  bool reload(Clock::time_point now) {
    ends_.push_back(now);
    while (now - ends_.front() > std::chrono::minutes(1)) ends_.pop_front();
    return ends_.size() < 3;
  }

 private:
  std::deque<Clock::time_point> ends_;
};

// Runs fn on the shell's UI thread and waits; at once when already there.
inline void wait_on_ui(Shell& shell, const std::function<void()>& fn) {
  if (shell.on_ui_thread()) {
    fn();
    return;
  }
  std::promise<void> done;
  auto f = done.get_future();
  shell.post_to_ui([&] {
    try {
      fn();
    } catch (...) {
    }
    done.set_value();
  });
  f.wait();
}

}  // namespace tor::shell
