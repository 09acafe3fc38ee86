/*
 * Turns the recorded play history into one JSON object: totals plus a list of recent sessions.
 */
#include "app/cmd_playtime.hpp"

#include "game/playtime.hpp"

namespace tor::app::cmd {

Result<json> play_history(Context& ctx, const Args&) {
  auto h = game::playtime::history(ctx.host);
  json recent = json::array();
  // Sessions keep the order history gives them; with none, recent stays an empty array rather than
  // null.
  for (const auto& r : h.recent)
    recent.push_back(json{{"start", r.start},
                          {"seconds", r.seconds},
                          {"kind", r.kind},
                          {"debug", r.debug},
                          {"end", r.end},
                          {"code", or_null(r.code)},
                          {"log", r.log},
                          {"signal", or_null(r.signal)}});
  return json{{"totalSeconds", h.total_seconds},
              {"sessions", h.sessions},
              {"lastPlayed", h.last_played},
              {"recent", std::move(recent)}};
}

}  // namespace tor::app::cmd
