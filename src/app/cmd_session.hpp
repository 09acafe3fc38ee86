/*
 * Declares the page's commands for starting and stopping the game.
 */
#pragma once
#include "app/commands.hpp"

namespace tor::app::cmd {

Result<json> play(Context& ctx, const Args& args);
Result<json> stop_game(Context& ctx, const Args& args);

}  // namespace tor::app::cmd
