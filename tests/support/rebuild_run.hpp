#pragma once
// A rebuild started against the stand-in port in a temporary home, for the rebuild's own tests
// and for those of its window commands. `States` holds the setup and game states (`setup`,
// `game`): the commands' tests give the whole application state, the rebuild's own a pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/state.hpp"
#include "platform/files.hpp"
#include "settings/settings.hpp"
#include "setup/jobs.hpp"
#include "setup/rebuild.hpp"
#include "support/event_recorder.hpp"
#include "support/standin_port.hpp"
#include "support/temp_dir.hpp"

namespace tor::setup::rebuild_run {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A rebuild's events: its exit code and its lines.
class Recorder : public test::EventRecorder {
 public:
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 60s) {
    auto code = wait_for("rebuild-exit", limit);
    return code ? std::optional<int>(code->get<int>()) : std::nullopt;
  }
  std::vector<std::string> lines() { return EventRecorder::lines("rebuild-line"); }
  bool saw(const std::string& line) {
    auto l = lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
};

template <class States>
class RebuildRunOn : public ::testing::Test {
 protected:
  void SetUp() override {
    host = platform::Host::current();
    host.env["HOME"] = home.path().string();
    for (auto it = host.env.begin(); it != host.env.end();)
      it = it->first.starts_with("TOR_") || it->first.starts_with("PS3_") || it->first == "PY" ||
                   it->first == "JOBS"
               ? host.env.erase(it)
               : std::next(it);
    host.env["TOR_STANDIN_TRACE"] = (home / "trace").string();
    probes.brew_complete = [] { return true; };
  }
  // The stand-in port laid out and chosen in the settings.
  fs::path use_port(test::StandinPort opts = {}) {
    auto p = test::lay_out_standin_port(home / "port", opts);
    if (!p) throw std::runtime_error(p.error());
    settings::Settings s;
    s.portDir = p->string();
    if (auto w = settings::write_settings(host, s); !w) throw std::runtime_error(w.error());
    return *p;
  }
  // A folder copy of a disc, as the port's decrypter reads it.
  fs::path disc() {
    auto d = home / "disc";
    test::write_file(d / "PS3_GAME/USRDIR/EBOOT.BIN", "SCE synthetic eboot");
    test::write_file(d / "PS3_GAME/PARAM.SFO", "synthetic");
    return d;
  }
  Result<void> start(std::vector<std::string> steps, std::optional<uint32_t> jobs = {}) {
    return start_rebuild(host, state, game, rec_ref, RebuildRequest{std::move(steps), jobs}, probes);
  }
  std::string trace() { return test::read_file(home / "trace"); }

  test::TempDir home;
  platform::Host host;
  std::shared_ptr<Recorder> rec_ref = std::make_shared<Recorder>();
  Recorder& rec = *rec_ref;
  States app;  // what the commands use; the rebuild's part of it is `state`
  SetupState& state = app.setup;
  game::GameState& game = app.game;
  RebuildProbes probes;
};

}  // namespace tor::setup::rebuild_run
