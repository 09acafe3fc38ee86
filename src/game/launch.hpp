#pragma once
// The game's argument list and environment, made from the settings in a fixed order. Most
// settings reach the game only when they differ from its own default, so an untouched setting
// leaves the game's built-in behaviour in charge.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "controls/input_map.hpp"
#include "platform/host.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"

namespace tor::game {

namespace fs = std::filesystem;

using EnvList = std::vector<std::pair<std::string, std::string>>;

EnvList launch_env(const platform::Host& host, const settings::Settings& s, const std::string& disc,
                   const fs::path& play, const controls::InputEnv& input);
Result<std::vector<std::string>> launch_argv(const platform::Host& host, const settings::Settings& s,
                                             const settings::Builds& b);
fs::path game_data_dir(const fs::path& play);
bool first_boot(const fs::path& play);
// A program's trimmed standard output, or "" when it cannot run or fails.
std::string command_line(const platform::Host& host, const std::string& program,
                         const std::vector<std::string>& args);
// One line of shell text equivalent to starting the game with these settings.
Result<std::string> launch_preview(const platform::Host& host, const settings::Settings& s);

// Number texts of the environment: two decimals, and the shortest plain form.
std::string two_decimals(float v);
std::string plain_number(float v);

}  // namespace tor::game
