/*
 * Declares the command that gives the page its status record.
 */
#pragma once
#include "app/commands.hpp"

namespace tor::app::cmd {

Result<json> get_status(Context& ctx, const Args& args);

}  // namespace tor::app::cmd
