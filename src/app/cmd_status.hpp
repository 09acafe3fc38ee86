#pragma once
#include <string_view>

#include "app/commands.hpp"

namespace tor::app::cmd {

Result<json> get_status(Context& ctx, const Args& args);

// The optional `pictures` argument of get_status and saves_overview: "address" asks for the
// pictures by address (smaller, and kept by the browser), where the shell serves them; without it,
// or with "data", or where no shell serves files, they come as data URLs of their PNG bytes.
bool pictures_by_address(const Context& ctx, const Args& args);
// The path of an address, without its version.
std::string_view address_path(std::string_view address);

}  // namespace tor::app::cmd
