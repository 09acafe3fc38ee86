/*
 * Adapts the utilities module to the command form: arguments come out of Args and results go back
 * as JSON. reveal and open_url answer null on success and otherwise pass the module's failure on.
 * The two shader cache commands load the settings file on each call, so they work from what is
 * saved.
 */
#include "app/cmd_utilities.hpp"

#include "app/page_json.hpp"
#include "utilities/utilities.hpp"
#include "settings/settings.hpp"

namespace tor::app::cmd {

Result<json> reveal(Context& ctx, const Args& args) {
  if (auto s = utilities::reveal(ctx.host, args.text("path")); !s) return s.failure();
  return json(nullptr);
}

Result<json> open_url(Context& ctx, const Args& args) {
  if (auto s = utilities::open_url(ctx.host, args.text("url")); !s) return s.failure();
  return json(nullptr);
}

Result<json> list_screens(Context& ctx, const Args&) { return json(utilities::list_screens(ctx.host)); }

Result<json> shader_cache_info(Context& ctx, const Args&) {
  return to_json(utilities::shader_cache_info(ctx.host, settings::load_settings_file(ctx.host)));
}

Result<json> shader_cache_clear(Context& ctx, const Args&) {
  auto r = utilities::shader_cache_clear(ctx.host, ctx.state.game, settings::load_settings_file(ctx.host));
  if (!r) return r.failure();
  return to_json(*r);
}

}  // namespace tor::app::cmd
