#include "app/cmd_online.hpp"

#include "online/launch.hpp"

namespace tor::app::cmd {

Result<json> play_online(Context& ctx, const Args&) {
  return online::play_online(game::SessionContext{ctx.host, &ctx.state, ctx.shell});
}

}  // namespace tor::app::cmd
