/*
 * Declares the handler the command table runs as check_updates, on the blocking pool.
 */
#pragma once
#include "app/commands.hpp"

namespace tor::app::cmd {

Result<json> check_updates(Context& ctx, const Args& args);

}  // namespace tor::app::cmd
