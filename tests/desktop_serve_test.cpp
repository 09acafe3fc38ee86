// Steam, play-shortcut and icon commands as the page meets them: the real executable through the
// browser shell, a development build (no .app around it).
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "common/json.hpp"
#include "support/launcher_process.hpp"
#include "support/sample_disc.hpp"
#include "support/temp_dir.hpp"

namespace tor {
namespace {

namespace fs = std::filesystem;

// A launcher process serving from its own temporary home, with a client for it. When the start
// fails, client stays null, so a test has to assert it before calling invoke. The members are
// destroyed after the destructor body, so the home outlives the process using it.
struct Served {
  test::TempDir home;
  test::Served served;
  std::unique_ptr<httplib::Client> client;

  Served() {
    auto s = test::serve_launcher(home.path(), {"--serve"});
    if (!s) return;
    served = std::move(*s);
    client = std::make_unique<httplib::Client>("127.0.0.1", served.port);
    client->set_read_timeout(20, 0);
  }
  ~Served() {
    if (served.child.pid() > 0) {
      // The wait after the kill reaps the process, so it has ended before the home folder is
      // removed.
      platform::kill_tree(served.child.pid(), false);
      (void)served.child.wait();
    }
  }
  // Posts one command with the session token and returns the parsed reply. No reply gives a JSON
  // null, and a body that does not parse gives a discarded value instead of an exception.
  json invoke(const std::string& command, const json& args = json::object()) {
    auto r = client->Post(("/invoke/" + command).c_str(), {{"X-Launcher-Token", served.token}},
                          args.dump(), "application/json");
    return r ? json::parse(r->body, nullptr, false) : json(nullptr);
  }
  fs::path data() const { return home.path() / "Library/Application Support/torvane-recomp-2"; }
};

TEST(DesktopServe, SavingGameIconOnComposesTheIcon) {
  Served s;
  ASSERT_TRUE(s.client) << "the launcher did not serve";
  test::make_sample_disc(s.home / "disc");
  // The whole settings object is fetched, changed in two places and sent back, so the other fields
  // keep the values the launcher reported.
  json settings = s.invoke("get_settings")["value"];
  settings["discPath"] = (s.home / "disc").string();
  settings["gameIcon"] = true;
  ASSERT_EQ(s.invoke("save_settings", {{"settings", settings}})["ok"], true);
  const fs::path icon = s.data() / "app-icon.png";
  // Saving answers before the icon has to be ready, so this polls for up to 200 rounds of 50 ms,
  // ten seconds. The ".src" file is the signal: the icon must be in place and the ".tmp" file gone
  // once it appears.
  for (int i = 0; i < 200 && !fs::exists(icon.string() + ".src"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fs::exists(icon));
  EXPECT_TRUE(fs::exists(icon.string() + ".src"));
  EXPECT_FALSE(fs::exists(icon.string() + ".tmp"));
}

TEST(DesktopServe, PackagedOnlyCommandsAnswerForADevelopmentBuild) {
  Served s;
  ASSERT_TRUE(s.client) << "the launcher did not serve";
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  for (const auto& c : std::vector<Case>{
           {"steam_add", json::object(), "Add to Steam needs the packaged app on macOS"},
           {"create_play_shortcut", json::object(),
            "the launcher is not running from an .app (development build)"},
           {"finder_icon",
            {{"set", true}},
            "the launcher is not running from an .app (development build)"},
           {"finder_icon",
            {{"set", false}},
            "the launcher is not running from an .app (development build)"},
       }) {
    json r = s.invoke(c.command, c.args);
    EXPECT_EQ(r["ok"], false) << c.command;
    EXPECT_EQ(r["error"], c.error) << c.command;
    EXPECT_EQ(r["code"], "needs-app") << c.command;
  }
  json status = s.invoke("steam_status");
  // The reply is compared as text, so the order of its keys counts as well as their values.
  EXPECT_EQ(status["value"].dump(),
            R"({"available":false,"installed":false,"running":false,"users":0,"added":0})");
  EXPECT_EQ(s.invoke("steam_remove")["value"], false);
}

}  // namespace
}  // namespace tor
