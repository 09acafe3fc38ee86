#include "app/cmd_session.hpp"

#include "game/session.hpp"

namespace tor::app::cmd {

Result<json> play(Context& ctx, const Args& args) {
  bool diagnostic = args.boolean("diagnostic");
  return game::play(game::SessionContext{ctx.host, &ctx.state, ctx.shell}, diagnostic);
}

Result<json> stop_game(Context& ctx, const Args&) {
  game::stop_game(ctx.host, ctx.state);
  return json(nullptr);
}

}  // namespace tor::app::cmd
