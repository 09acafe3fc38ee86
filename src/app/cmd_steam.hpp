/*
 * Declares the handlers that the command table binds to the four steam_ command names.
 */
#pragma once
#include "app/commands.hpp"

namespace tor::app::cmd {

Result<json> steam_status(Context& ctx, const Args& args);
Result<json> steam_add(Context& ctx, const Args& args);
Result<json> steam_remove(Context& ctx, const Args& args);
Result<json> steam_quit(Context& ctx, const Args& args);

}  // namespace tor::app::cmd
