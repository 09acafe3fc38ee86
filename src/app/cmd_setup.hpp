#pragma once
#include "app/commands.hpp"

namespace tor::app::cmd {

Result<json> cancel_setup(Context& ctx, const Args& args);
Result<json> cancel_rebuild(Context& ctx, const Args& args);
Result<json> start_rebuild(Context& ctx, const Args& args);
// The jobs a page rejoins: {build, setup, saves}. `build` and `setup` are the last job of their
// lane (null before the first), `saves` the saves command running now ({op}) or null.
Result<json> get_jobs(Context& ctx, const Args& args);

}  // namespace tor::app::cmd
