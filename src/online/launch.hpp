#pragma once
// Starting the online variant: the 01.60 build in its own play tree, pointed at the revival service
// instead of the game's original servers. It needs a valid online ID and the expected 01.60
// executable, prepares the online tree before every start, and replaces every network, sign-in,
// pad and debugging variable of the normal environment by a fixed online set.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.hpp"
#include "common/result.hpp"
#include "controls/input_map.hpp"
#include "game/launch.hpp"
#include "game/session.hpp"
#include "platform/host.hpp"
#include "settings/settings.hpp"

namespace tor::online {

namespace fs = std::filesystem;

// Why an online start cannot happen.
struct OnlineRefusal {
  enum Kind : uint8_t {
    id = 0,       // no valid online ID
    build = 1,    // no port, the online build incomplete, or not the 01.60 executable
    update = 2,   // no unpacked 01.60 update
    install = 3,  // no first-boot install in either play tree
    disc = 4,     // the disc could not be provided (carries its text)
    other = 5,    // anything else (carries its text)
  };
  Kind kind = other;
  Error cause = {};  // for disc and other

  std::string describe() const;
  // The answer of the window command: a short code the page translates, or the carried text.
  std::string window_code() const;
  // The same answer as an error: the online codes, or the carried error with its own code.
  Error error() const;
};

struct OnlinePlan {
  game::GameRun run;
  std::optional<std::string> mounted;  // the disc image attached for this start
};

// The trimmed ID when it is 3 to 16 ASCII letters, digits, "_" and "-", beginning with a letter.
std::optional<std::string> valid_online_id(std::string_view setting);

// Checks everything an online start needs and makes its run plan (preparing the online tree).
std::variant<OnlinePlan, OnlineRefusal> online_run(const platform::Host& host,
                                                   const settings::Settings& s);

// A name of the normal environment that must not reach the online game.
bool online_forbidden(std::string_view name);
game::EnvList online_env(const platform::Host& host, const settings::Settings& s,
                         const std::string& disc, const fs::path& online,
                         const controls::InputEnv& input);

// The window command: starts the online game like a campaign session.
struct OnlineStarted {
  game::SessionLogs logs;
  std::optional<std::string> mounted;
};
Result<OnlineStarted> play_online(const game::SessionContext& ctx);

}  // namespace tor::online
