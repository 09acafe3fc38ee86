/*
 * Handlers that start the install, install the dependencies and pull the sources.
 */
#pragma once
#include "app/commands.hpp"

namespace tor::app::cmd {

Result<json> start_install(Context& ctx, const Args& args);
Result<json> install_deps(Context& ctx, const Args& args);
Result<json> pull_sources(Context& ctx, const Args& args);

}  // namespace tor::app::cmd
