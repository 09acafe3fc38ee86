#pragma once
// A Host for tests: HOME in a temporary folder, the stand-ins for macOS programs first on PATH,
// their state in HOME/.standin-state.
#include <filesystem>

#include "platform/host.hpp"

namespace tor::test {

std::filesystem::path standins_bin();
platform::Host standin_host(const std::filesystem::path& home);
std::filesystem::path standin_state(const platform::Host& host);
// Healthy Command Line Tools for the stand-in xcode-select: its folder with usr/bin/xcrun.
void install_standin_clt(const platform::Host& host);

}  // namespace tor::test
