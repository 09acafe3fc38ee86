#pragma once
// The headless modes' part of the online variant: the online step of the prepare mode, and the
// --play-online mode.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/host.hpp"
#include "setup/jobs.hpp"
#include "setup/outcome.hpp"

namespace tor::headless {

// The online step of the headless setup, after the campaign is built: runs the online build,
// checks its outputs, records the attempt in online-build.json. Nothing on success.
std::optional<setup::Failure> prepare_online(const platform::Host& host,
                                             const std::filesystem::path& port,
                                             setup::Reporter& reporter,
                                             const setup::Printer& out = setup::say);

// The headless --play-online mode; returns only when the game could not be started.
int play_online_direct(const platform::Host& host, const std::optional<std::string>& game);

}  // namespace tor::headless
