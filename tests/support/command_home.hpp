#pragma once
// The launcher's commands called as the page calls them, over a home with a built stand-in port,
// the sample disc and the stand-in game, which writes its save slot on every start.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/dispatch.hpp"
#include "app/state.hpp"
#include "settings/settings.hpp"
#include "shell/window_bridge.hpp"
#include "support/sample_disc.hpp"
#include "support/standin_host.hpp"
#include "support/standin_port.hpp"
#include "support/temp_dir.hpp"

namespace tor::test {

inline constexpr const char* kSaveSlot = "BTUS40417-AUTOSAVE";

struct CommandHome {
  TempDir home;
  platform::Host host = standin_host(home.path());
  app::AppState state;  // its threads are joined when it goes
  app::Dispatcher d{app::Context{host, state, nullptr}};
  std::filesystem::path port = home / "work/port";
  std::filesystem::path disc = home / "disc";
  std::filesystem::path play_dir = home / "play";
  std::filesystem::path slot = play_dir / "dev_hdd0/home/00000001/savedata" / kSaveSlot;

  CommandHome() {
    host.system_root = home / "sys";
    put_standin_build(port);
    make_sample_disc(disc);
    set("");
  }
  // The settings the page would have saved, with `extra` lines in the extra environment.
  void set(const std::string& extra, uint32_t keep = 10) {
    settings::Settings s;
    s.portDir = port.string();
    s.discPath = disc.string();
    s.playDir = play_dir.string();
    s.saveBackupsKeep = keep;
    s.extraEnv = extra + "\nTORVANE_STANDIN_FRAME_MS=20\nTORVANE_STANDIN_EXIT=0";
    ASSERT_TRUE(settings::write_settings(host, s));
  }
  // The answer the page receives: {ok, value} or {ok, error, code, details}.
  json call(const std::string& name, const json& args) {
    return shell::answer_of(d.call(name, args));
  }
  json value(const std::string& name, const json& args) {
    auto r = d.call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : json(nullptr);
  }
  // Plays once and waits for the game to end; the PlayStarted answer.
  json play_once() {
    using namespace std::chrono_literals;
    json started = value("play", {{"diagnostic", false}});
    for (int i = 0; i < 400 && state.game.job.get(); ++i) std::this_thread::sleep_for(25ms);
    EXPECT_FALSE(state.game.job.get()) << "the game did not end";
    return started;
  }
};

// The answer of a refused command.
inline json refused(const std::string& text, Code code, const Details& details = {}) {
  json d = json::object();
  for (const auto& [name, value] : details) d[name] = value;
  return json{
      {"ok", false}, {"error", text}, {"code", std::string(code_name(code))}, {"details", d}};
}

}  // namespace tor::test
