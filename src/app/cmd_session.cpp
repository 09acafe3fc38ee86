/*
 * Starts and stops the game for the page: play answers with the started session or its failure,
 * stop_game with null.
 */
#include "app/cmd_session.hpp"

#include "app/page_json.hpp"
#include "game/session.hpp"

namespace tor::app::cmd {

Result<json> play(Context& ctx, const Args& args) {
  bool diagnostic = args.boolean("diagnostic");
  auto started = game::play(ctx.session(), diagnostic);
  if (!started) return started.failure();
  return to_json(*started);
}

Result<json> stop_game(Context& ctx, const Args&) {
  game::stop_game(ctx.state.game);
  return json(nullptr);
}

}  // namespace tor::app::cmd
