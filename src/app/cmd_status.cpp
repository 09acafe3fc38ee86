#include "app/cmd_status.hpp"

#include "app/page_json.hpp"
#include "desktop/app_icon.hpp"
#include "status/status.hpp"

namespace tor::app::cmd {

Result<json> get_status(Context& ctx, const Args&) {
  auto s = settings::load_settings_file(ctx.host);
  // The two flags are read under their locks and released at once: the rest of the record takes
  // a while (a pgrep, maybe a build scan) and must not hold up a play or an install meanwhile.
  status::RunFlags flags;
  flags.game_running = ctx.state.game.job.get().has_value();
  flags.rebuild_running = ctx.state.setup.build_job.get().has_value();
  // The disc or the gameIcon setting may have changed since the last look; this returns at once
  // and does nothing when the icon is already right.
  desktop::sync_app_icon(ctx.host, ctx.state.icon, ctx.show_icon());
  return to_json(status::gather_status(ctx.host, s, flags, ctx.state.setup.feature_cache,
                                        ctx.state.status));
}

}  // namespace tor::app::cmd
