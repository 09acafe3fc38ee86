#include "app/cmd_status.hpp"

#include "app/page_json.hpp"
#include "desktop/app_icon.hpp"
#include "formats/base64.hpp"
#include "status/status.hpp"

namespace tor::app::cmd {

bool pictures_by_address(const Context& ctx, const Args& args) {
  auto how = args.text_or_null("pictures");
  if (how && *how != "address" && *how != "data")
    args.mistyped("pictures", "\"address\", \"data\" or null");
  return how == "address" && ctx.serves_files();
}

std::string_view address_path(std::string_view address) {
  return address.substr(0, address.find('?'));
}

Result<json> get_status(Context& ctx, const Args& args) {
  const bool by_address = pictures_by_address(ctx, args);
  auto s = settings::load_settings_file(ctx.host);
  // The two flags are read under their locks and released at once: the rest of the record takes
  // a while (a pgrep, maybe a build scan) and must not hold up a play or an install meanwhile.
  status::RunFlags flags;
  flags.game_running = ctx.state.game.job.get().has_value();
  flags.rebuild_running = ctx.state.setup.build_job.get().has_value();
  // The disc or the gameIcon setting may have changed since the last look; this returns at once
  // and does nothing when the icon is already right.
  desktop::sync_app_icon(ctx.host, ctx.state.icon, ctx.show_icon());
  json out = to_json(status::gather_status(ctx.host, s, flags, ctx.state.setup.feature_cache,
                                            ctx.state.status));
  if (!by_address)
    for (const char* key : {"icon", "background"}) {
      if (!out[key].is_string()) continue;
      auto f = status::disc_picture(ctx.state.status, address_path(out[key].get<std::string>()));
      out[key] = f ? json(formats::data_url_from_bytes(f->bytes, "image/png")) : json(nullptr);
    }
  return out;
}

}  // namespace tor::app::cmd
