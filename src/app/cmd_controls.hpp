/*
 * Handlers that let the page read, save and reset the input map and list the mods.
 */
#pragma once
#include "app/commands.hpp"

namespace tor::app::cmd {

Result<json> get_input_map(Context& ctx, const Args& args);
Result<json> save_input_map(Context& ctx, const Args& args);
Result<json> reset_input_map(Context& ctx, const Args& args);
Result<json> list_mods(Context& ctx, const Args& args);

}  // namespace tor::app::cmd
