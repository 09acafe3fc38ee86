#pragma once
#include "app/commands.hpp"

namespace tor::app::cmd {

Result<json> cancel_setup(Context& ctx, const Args& args);
Result<json> cancel_rebuild(Context& ctx, const Args& args);
Result<json> start_rebuild(Context& ctx, const Args& args);

}  // namespace tor::app::cmd
