/*
 * Reports, remembers and ejects the game disc. Every successful call answers with disc_info on
 * freshly loaded settings, so the page gets the state after a change in the same reply.
 */
#include "app/cmd_disc.hpp"

#include "app/page_json.hpp"
#include "common/text.hpp"
#include "disc/copy.hpp"
#include "disc/images.hpp"
#include "game/running.hpp"

namespace tor::app::cmd {

Result<json> disc_status(Context& ctx, const Args&) {
  return to_json(disc::disc_info(ctx.host, settings::load_settings_file(ctx.host)));
}

Result<json> mount_image(Context& ctx, const Args& args) {
  auto root = disc::remember_disc(ctx.host, trim_copy(args.text("path")));
  if (!root) return root.failure();
  return to_json(disc::disc_info(ctx.host, settings::load_settings_file(ctx.host)));
}

Result<json> eject_disc(Context& ctx, const Args&) {
  // Tested before anything is touched, so a refused eject leaves the disc as it was.
  if (game::game_busy(ctx.host, ctx.state.game))
    return err(Code::game_running, "the game is running: close it first");
  auto r = disc::eject_disc(ctx.host, settings::load_settings_file(ctx.host));
  if (!r) return r.failure();
  // The settings are loaded again here, because those read before the eject may be out of date.
  return to_json(disc::disc_info(ctx.host, settings::load_settings_file(ctx.host)));
}

}  // namespace tor::app::cmd
