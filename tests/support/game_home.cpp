/*
 * Puts the port and disc on disk before saving settings that name them, then returns those same
 * settings.
 */
#include "support/game_home.hpp"

#include <stdexcept>

#include "support/sample_disc.hpp"
#include "support/standin_port.hpp"

namespace tor::test {

settings::Settings choose_standin_game(const platform::Host& host,
                                       const std::filesystem::path& home,
                                       const std::string& extra_env) {
  const auto port = home / "work/port";
  put_standin_build(port);
  make_sample_disc(home / "disc");
  settings::Settings s;
  s.portDir = port.string();
  s.discPath = (home / "disc").string();
  s.extraEnv = extra_env;
  // Throws because gtest's ASSERT macros need a void function; a caller never gets settings that
  // were not saved.
  if (!settings::write_settings(host, s))
    throw std::runtime_error("the settings could not be written");
  return s;
}

}  // namespace tor::test
