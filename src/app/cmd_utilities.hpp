/*
 * Declares the handlers for showing paths and addresses, listing screens and handling the shader
 * cache, as the command table binds them.
 */
#pragma once
#include "app/commands.hpp"

namespace tor::app::cmd {

Result<json> reveal(Context& ctx, const Args& args);
Result<json> open_url(Context& ctx, const Args& args);
Result<json> list_screens(Context& ctx, const Args& args);
Result<json> shader_cache_info(Context& ctx, const Args& args);
Result<json> shader_cache_clear(Context& ctx, const Args& args);

}  // namespace tor::app::cmd
