#pragma once
// Events the back end sends to the page. Sending to a closed or not yet loaded page is lost
// silently.
#include <string_view>

#include "common/json.hpp"

namespace tor::app {

namespace event {
inline constexpr std::string_view game_exit = "game-exit";
inline constexpr std::string_view report_changed = "report-changed";
inline constexpr std::string_view setup_line = "setup-line";
inline constexpr std::string_view setup_exit = "setup-exit";
inline constexpr std::string_view rebuild_line = "rebuild-line";
inline constexpr std::string_view rebuild_exit = "rebuild-exit";
}  // namespace event

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const json& payload) = 0;
};

}  // namespace tor::app
