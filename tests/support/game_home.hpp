#pragma once
// A home whose settings choose a built stand-in port (home/work/port, out of reach of the
// automatic port search) and the sample disc (home/disc): where the tests that play start.
#include <filesystem>
#include <string>

#include "platform/host.hpp"
#include "settings/settings.hpp"

namespace tor::test {

// Lays both out, writes the settings with `extra_env` as the extra variables and answers them.
settings::Settings choose_standin_game(const platform::Host& host,
                                       const std::filesystem::path& home,
                                       const std::string& extra_env);

}  // namespace tor::test
