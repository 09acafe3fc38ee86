#pragma once
// The headless modes another program drives through arguments and exit codes: prepare (take the
// user's disc to a playable game in one run, printing progress lines) and play (become the game).
// Also what they share with the headless online mode: the outcome kinds and their codes, running
// a setup job on the console, taking the --game copy, replacing this process with the game.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/session.hpp"
#include "platform/host.hpp"
#include "setup/install.hpp"
#include "setup/jobs.hpp"
#include "setup/outcome.hpp"

namespace tor::headless {

using setup::Exit;
using setup::Failure;

// What a failed job leaves: its "ERROR:" texts, its last lines, the stage that failed, and the
// one-sentence message for the console.
struct RunOutcome {
  setup::JobOutcome job;
  std::string message;
};

// Runs a setup job to its end on the console (job lines, progress lines through the reporter, a
// tick every 5 seconds). Nothing on success. The reporter carries on from where the job left it.
std::optional<RunOutcome> run_job(setup::InstallJob job, const setup::Plan& plan,
                                  setup::Reporter& reporter, const setup::Printer& out = setup::say);

// Checks, mounts (an image) and remembers the --game copy; nothing to do without one.
std::optional<Failure> use_game(const platform::Host& host, const std::optional<std::string>& game);

// A campaign or online game process runs (its command line names one of the game executables).
bool game_running(const platform::Host& host);

// Replaces this process with the game, its output going to the session log and, with keep_awake
// and caffeinate available, the Mac kept awake until it ends. Returns only after a failure, which
// it has reported on standard error as "[launcher] {mode}: ...".
void exec_game(const platform::Host& host, const game::GameRun& run, bool keep_awake,
               std::string_view mode);

// The prepare mode (--prepare --game COPY); returns the exit code.
int prepare_main(const platform::Host& host, const std::optional<std::string>& game);
// The headless play mode: returns only when the game could not be started.
int play_direct(const platform::Host& host, const std::optional<std::string>& game);

// The address a failure message gives for RPCS3.
std::string rpcs3_site();

}  // namespace tor::headless
