/*
 * Passes the three install commands to the setup module with the shared setup state and the event
 * sink. Failures go back unchanged.
 */
#include "app/cmd_install.hpp"

#include "common/text.hpp"
#include "setup/install.hpp"
#include "shell/shell.hpp"

namespace tor::app::cmd {

Result<json> start_install(Context& ctx, const Args&) {
  // Unlike the other two, this call also takes the game's state, and its success value is a path
  // that the page receives as text.
  auto sources = setup::start_install(ctx.host, ctx.state.setup, ctx.state.game, ctx.events());
  if (!sources) return sources.failure();
  return json(path_text(*sources));
}

Result<json> install_deps(Context& ctx, const Args&) {
  if (auto s = setup::install_deps(ctx.host, ctx.state.setup, ctx.events()); !s) return s.failure();
  return json(nullptr);
}

Result<json> pull_sources(Context& ctx, const Args&) {
  if (auto s = setup::pull_sources(ctx.host, ctx.state.setup, ctx.events()); !s) return s.failure();
  return json(nullptr);
}

}  // namespace tor::app::cmd
