/*
 * Handlers for the Desktop shortcut and the bundle's Finder icon.
 */
#pragma once
#include "app/commands.hpp"

namespace tor::app::cmd {

Result<json> create_play_shortcut(Context& ctx, const Args& args);
Result<json> finder_icon(Context& ctx, const Args& args);

}  // namespace tor::app::cmd
