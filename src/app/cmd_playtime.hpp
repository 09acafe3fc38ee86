/*
 * Declares the command that answers with play totals and recent sessions.
 */
#pragma once
#include "app/commands.hpp"

namespace tor::app::cmd {

Result<json> play_history(Context& ctx, const Args& args);

}  // namespace tor::app::cmd
