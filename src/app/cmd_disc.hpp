/*
 * Disc handlers; each successful call answers with the disc's state as it then stands.
 */
#pragma once
#include "app/commands.hpp"

namespace tor::app::cmd {

Result<json> disc_status(Context& ctx, const Args& args);
Result<json> mount_image(Context& ctx, const Args& args);
Result<json> eject_disc(Context& ctx, const Args& args);

}  // namespace tor::app::cmd
