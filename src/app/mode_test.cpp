/*
 * Checks the command-line parsers against literal argument lists in which the leading "l" takes
 * the place of the program name. The mode and game path tests walk tables and print the arguments
 * of a failing row.
 */
#include "app/mode.hpp"

#include <gtest/gtest.h>

namespace tor::app {
namespace {

using Args = std::vector<std::string>;

// White space around the 1 is dropped, but a stray byte is not: "1\xFF" is invalid UTF-8 and is
// refused before trimming.
TEST(ModeChoice, StartedByProgramNeedsExactlyOneAfterTrimming) {
  EXPECT_TRUE(started_by_program(std::string("1")));
  EXPECT_TRUE(started_by_program(std::string(" 1 ")));
  EXPECT_FALSE(started_by_program(std::string("2")));
  EXPECT_FALSE(started_by_program(std::string("")));
  EXPECT_FALSE(started_by_program(std::string("1\xFF")));
  EXPECT_FALSE(started_by_program(std::nullopt));
}

// --play appears with both values of by_program, giving the window for false and play for true,
// while --prepare holds for both. The "--Play" row shows that case matters.
TEST(ModeChoice, Table) {
  struct Case {
    Args args;
    bool by_program;
    Mode mode;
  } cases[] = {
      {{"l"}, true, Mode::window},
      {{"l", "--play"}, false, Mode::window},
      {{"l", "--play"}, true, Mode::play},
      {{"l", "--play-online"}, false, Mode::window},
      {{"l", "--play", "--play-online"}, true, Mode::online},
      {{"l", "--prepare", "--play"}, false, Mode::prepare},
      {{"l", "--play", "--prepare"}, true, Mode::prepare},
      {{"l", "--view", "graphics"}, true, Mode::window},
      {{"l", "--Play"}, true, Mode::window},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_mode(c.args, c.by_program).mode, c.mode)
        << ::testing::PrintToString(c.args) << " by_program=" << c.by_program;
  }
}

// by_program has no influence on the path, so it is fixed to true. The rows with two --game
// options pin that the first one decides, even with an empty value.
TEST(ModeChoice, GamePath) {
  struct Case {
    Args args;
    std::optional<std::string> game;
  } cases[] = {
      {{"l", "--game", "/d/game.iso"}, "/d/game.iso"},
      {{"l", "--game=/d/x"}, "/d/x"},
      {{"l", "--game="}, std::nullopt},
      {{"l", "--play", "--game"}, std::nullopt},
      {{"l", "--game", ""}, std::nullopt},
      {{"l", "--game", "/first", "--game", "/second"}, "/first"},
      {{"l", "--game=", "--game", "/second"}, std::nullopt},
      {{"l", "--game", "--play"}, "--play"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_mode(c.args, true).game, c.game) << ::testing::PrintToString(c.args);
}

TEST(PlayRequest, ParsersReadTheCommandLine) {
  EXPECT_EQ(play_request({"l", "--play", "--play-online"}), "online");
  EXPECT_EQ(play_request({"l", "--play"}), "play");
  EXPECT_EQ(play_request({"--play"}), std::nullopt);  // the program name is not an argument
  EXPECT_TRUE(requested({"l", "--exit-with-game", "--play"}));
  EXPECT_FALSE(requested({"l", "--play-online"}));

  EXPECT_EQ(start_view({"l", "--view", "graphics:aa"}), "graphics:aa");
  EXPECT_EQ(start_view({"l", "--view=graphics:aa"}), "graphics:aa");
  EXPECT_EQ(start_view({"l", "--view"}), std::nullopt);
  // The empty value is an answer of its own, so the later `--view x` is not reached.
  EXPECT_EQ(start_view({"l", "--view=", "--view", "x"}), "");
  EXPECT_EQ(start_view({"l", "--view", "advanced:log", "--view=home"}), "advanced:log");
}

}  // namespace
}  // namespace tor::app
