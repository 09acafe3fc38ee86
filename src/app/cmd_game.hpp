/*
 * Handlers for the game's log text and its related paths.
 */
#pragma once
#include "app/commands.hpp"

namespace tor::app::cmd {

Result<json> log_paths(Context& ctx, const Args& args);
Result<json> read_game_log(Context& ctx, const Args& args);

}  // namespace tor::app::cmd
