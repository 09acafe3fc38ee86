/*
 * Passes the page's `online` flag to the update check and converts the typed result to JSON.
 */
#include "app/cmd_updates.hpp"

#include "app/page_json.hpp"
#include "updates/updates.hpp"

namespace tor::app::cmd {

Result<json> check_updates(Context& ctx, const Args& args) {
  return to_json(updates::check_updates(ctx.host, args.boolean("online")));
}

}  // namespace tor::app::cmd
