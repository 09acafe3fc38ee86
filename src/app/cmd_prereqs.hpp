/*
 * Handlers for the prerequisite check and the CLT installer.
 */
#pragma once
#include "app/commands.hpp"

namespace tor::app::cmd {

Result<json> check_prereqs(Context& ctx, const Args& args);
Result<json> install_clt(Context& ctx, const Args& args);

}  // namespace tor::app::cmd
