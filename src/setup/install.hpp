#pragma once
// "Install the game": one long shell job from a machine with only the Command Line Tools to a
// built game (clone the sources when there are none, bootstrap the dependencies when needed, set
// up the toolkit and Python, decrypt the executable from the disc, build). Also the dependency
// bootstrap alone and the fast-forward pull of the sources.
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "events/sink.hpp"
#include "game/state.hpp"
#include "common/result.hpp"
#include "platform/host.hpp"
#include "platform/process.hpp"
#include "setup/jobs.hpp"

namespace tor::setup {

namespace fs = std::filesystem;

struct InstallJob {
  platform::Command command;
  fs::path sources;
  fs::path log;
  std::optional<std::string> label;
};

// Why no job was planned: "clt", "no-disc", "rpcs3", or a sentence; as an error, with its code
// and details.
struct InstallRefusal {
  std::string code;
  Code kind = Code::failed;
  Details details = {};

  static InstallRefusal of(Error e) { return {std::move(e.text), e.code, std::move(e.details)}; }
  Error error() const { return err(kind, code, details); }
};

// The git address the install clones: TOR_SOURCES_URL when set and not blank.
std::string sources_url(const platform::Host& host);

std::variant<InstallJob, InstallRefusal> install_job(const platform::Host& host);
std::string install_script(bool needs_deps, std::string script);

struct Spawned {
  pid_t pid = -1;
  Waiter waiter;
};
Result<Spawned> spawn_install(InstallJob job, SinkPtr sink);
platform::Command pull_command(const platform::Host& host, const fs::path& port);

// The window commands; each returns as soon as its child runs.
Result<fs::path> start_install(const platform::Host& host, SetupState& state,
                               game::GameState& game, const events::SinkRef& events);
Result<void> install_deps(const platform::Host& host, SetupState& state, const events::SinkRef& events);
Result<void> pull_sources(const platform::Host& host, SetupState& state, const events::SinkRef& events);

}  // namespace tor::setup
