/*
 * Answers the prerequisite check and opens the CLT installer.
 */
#include "app/cmd_prereqs.hpp"

#include "app/page_json.hpp"
#include "setup/prereqs.hpp"

namespace tor::app::cmd {

Result<json> check_prereqs(Context& ctx, const Args&) {
  return to_json(setup::check_prereqs(ctx.host));
}

Result<json> install_clt(Context& ctx, const Args&) {
  if (auto s = setup::open_clt_installer(ctx.host); !s) return s.failure();
  // Null carries no new prerequisite state; the page has to ask check_prereqs for that.
  return json(nullptr);
}

}  // namespace tor::app::cmd
