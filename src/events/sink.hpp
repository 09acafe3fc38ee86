#pragma once
// Events the back end sends to the page, and the sink they go through. Sending to a closed or not
// yet loaded page is lost silently.
#include <memory>
#include <mutex>
#include <string_view>

#include "common/json.hpp"

namespace tor::events {

inline constexpr std::string_view game_exit = "game-exit";
inline constexpr std::string_view report_changed = "report-changed";
inline constexpr std::string_view setup_line = "setup-line";
inline constexpr std::string_view setup_exit = "setup-exit";
inline constexpr std::string_view rebuild_line = "rebuild-line";
inline constexpr std::string_view rebuild_exit = "rebuild-exit";
// A saves operation ended (the command's name); pages that did not start it read the saves again.
inline constexpr std::string_view saves_exit = "saves-exit";
// Sent by the browser shell's stream in place of output lines a slow reader missed.
inline constexpr std::string_view lines_missed = "lines-missed";
// The player activated a job's notification: the view (and tab) it named.
inline constexpr std::string_view notification_activated = "notification-activated";
// What the system lets the launcher do at a long job's end, when the window learns it:
// "allowed" (notifications), "refused" (the player or macOS said no) or "unavailable" (no
// notification service for this program); the window calls the player back by other means
// when it is not "allowed".
inline constexpr std::string_view notifications_state = "notifications-state";

// Every event with the type of its payload, in the contract's type words (app/contract.hpp): the
// page's event types are checked against this list.
struct EventDef {
  std::string_view name;
  std::string_view payload;
};
inline constexpr EventDef kEvents[] = {
    {game_exit, "int"},
    {report_changed, "int"},
    {setup_line, "text"},
    {setup_exit, "int"},
    {rebuild_line, "text"},
    {rebuild_exit, "int"},
    {saves_exit, "text"},
    {lines_missed, "LinesMissed"},
    {notification_activated, "text"},
    {notifications_state, "text"},
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void emit(std::string_view name, const json& payload) = 0;
  // An event with its place in a numbered stream beside the payload ("<job>.<seq>" for a job's
  // output lines), so a page can rejoin the stream where it left it. A sink that keeps no
  // numbers hears the payload alone.
  virtual void emit_numbered(std::string_view name, const json& payload, std::string_view id) {
    (void)id;
    emit(name, payload);
  }
};

// How subsystems hold the sink: shared, so a thread that outlives its job still holds a live
// (if closed) sink.
using SinkRef = std::shared_ptr<Sink>;

// The sink subsystems hold: it forwards to the shell once attached until it is closed, then drops
// every event. Closing waits for an event being delivered, so once close() returns the shell may
// go away while a late thread still emits.
class Outlet final : public Sink {
 public:
  explicit Outlet(Sink* target = nullptr) : target_(target) {}
  void attach(Sink* target) {
    std::lock_guard<std::mutex> g(mutex_);
    if (!closed_) target_ = target;
  }
  void emit(std::string_view name, const json& payload) override {
    std::lock_guard<std::mutex> g(mutex_);
    if (target_) target_->emit(name, payload);
  }
  void emit_numbered(std::string_view name, const json& payload, std::string_view id) override {
    std::lock_guard<std::mutex> g(mutex_);
    if (target_) target_->emit_numbered(name, payload, id);
  }
  void close() {
    std::lock_guard<std::mutex> g(mutex_);
    target_ = nullptr;
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  Sink* target_;
  bool closed_ = false;
};

}  // namespace tor::events
