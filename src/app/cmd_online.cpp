/*
 * Starts online play with the context's session and answers with the result as JSON.
 */
#include "app/cmd_online.hpp"

#include "app/page_json.hpp"
#include "online/launch.hpp"

namespace tor::app::cmd {

Result<json> play_online(Context& ctx, const Args&) {
  auto started = online::play_online(ctx.session());
  if (!started) return started.failure();
  return to_json(*started);
}

}  // namespace tor::app::cmd
