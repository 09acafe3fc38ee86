// The launcher run from inside its application bundle (the tor_bundle target in the build folder):
// the features that need a packaged app take their packaged paths instead of answering with their
// "development build" errors. The browser shell carries the commands, as the page sends them.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "common/json.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace tor {
namespace {

namespace fs = std::filesystem;

const fs::path kBundle = fs::path(TOR_LAUNCHER_EXE).parent_path() / "Torvane 2 Launcher.app";

// The bundled executable with --serve in its own HOME, until the test ends.
struct BundledLauncher {
  std::optional<platform::Child> child;
  std::unique_ptr<httplib::Client> client;
  std::string token;

  explicit BundledLauncher(const fs::path& home) {
    platform::Command c;
    c.program = (kBundle / "Contents/MacOS/torvane2-launcher").string();
    c.args = {"--serve"};
    c.env = platform::Env::inherit(platform::Host::current());
    c.env.set("HOME", home.string());
    for (const char* name : {"RECOMPLAUNCHER", "DISPLAY", "WAYLAND_DISPLAY"}) c.env.remove(name);
    c.err = platform::Redirect::Pipe();
    auto spawned = platform::spawn(c);
    if (!spawned) return;
    child = std::move(*spawned);
    const std::regex line(
        R"(\[launcher\] serving http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)\n)");
    std::string err;
    std::smatch m;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline && !std::regex_search(err, m, line)) {
      pollfd p{child->err_fd(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::read(child->err_fd(), buf, sizeof buf);
      if (n <= 0) return;
      err.append(buf, static_cast<size_t>(n));
    }
    if (!std::regex_search(err, m, line)) return;
    token = m[2];
    client = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(m[1]));
    client->set_read_timeout(20, 0);
  }
  ~BundledLauncher() {
    if (!child) return;
    platform::kill_tree(child->pid(), false);
    (void)child->wait();
  }
  json call(const std::string& command, const json& args = json::object()) {
    auto r = client->Post(("/invoke/" + command).c_str(), {{"X-Launcher-Token", token}},
                          args.dump(), "application/json");
    return r ? json::parse(r->body, nullptr, false) : json(nullptr);
  }
};

TEST(BundleServe, PackagedOnlyCommandsTakeTheirPackagedPaths) {
  const fs::path exe = kBundle / "Contents/MacOS/torvane2-launcher";
  ASSERT_TRUE(fs::is_regular_file(exe)) << "build the tor_bundle target first";
  test::TempDir home;
  const fs::path steam_user = home / "Library/Application Support/Steam/userdata/12345";
  fs::create_directories(steam_user / "config");
  BundledLauncher app(home.path());
  ASSERT_TRUE(app.client) << "the bundled launcher did not serve";
  const std::string icon = test::read_file(kBundle / "Contents/Resources/icon.icns");

  // The status knows the bundle; Steam is available because the launcher is packaged.
  EXPECT_EQ(app.call("get_status")["value"]["appBundle"], kBundle.string());
  EXPECT_EQ(app.call("steam_status")["value"].dump(),
            R"({"available":true,"installed":true,"running":false,"users":1,"added":0})");

  // Add to Steam writes the Steam kind of play bundle with the launcher's own icon, and the entry.
  json added = app.call("steam_add");
  ASSERT_EQ(added["ok"], true) << added.dump();
  EXPECT_EQ(added["value"].dump(), R"({"users":1,"art":false})");
  const fs::path steam_play =
      home / "Library/Application Support/torvane-recomp-2/steam/Play Torvane 2.app";
  EXPECT_TRUE(fs::is_regular_file(steam_play / "Contents/MacOS/play"));
  EXPECT_EQ(test::read_file(steam_play / "Contents/Resources/AppIcon.icns"), icon);
  EXPECT_TRUE(fs::is_regular_file(steam_user / "config/shortcuts.vdf"));
  EXPECT_EQ(app.call("steam_status")["value"]["added"], 1);

  // The Desktop play shortcut, with the same icon.
  json shortcut = app.call("create_play_shortcut");
  ASSERT_EQ(shortcut["ok"], true) << shortcut.dump();
  const fs::path desktop_play = home / "Desktop/Play Torvane 2.app";
  EXPECT_EQ(shortcut["value"], desktop_play.string());
  EXPECT_EQ(test::read_file(desktop_play / "Contents/Resources/AppIcon.icns"), icon);

  // The Finder icon goes past the bundle check: without a disc there is no picture to set, and
  // removing reaches the platform call, which Linux answers with false.
  json no_icon = app.call("finder_icon", {{"set", true}});
  EXPECT_EQ(no_icon["error"], "no ICON0.PNG from your disc yet");
  EXPECT_EQ(no_icon["code"], "no-icon");
  EXPECT_EQ(app.call("finder_icon", {{"set", false}})["error"],
            kBundle.string() +
                ": macOS did not change the icon (is the app in a folder you can write to?)");

  // Removing takes the entry and the Steam play bundle away again.
  EXPECT_EQ(app.call("steam_remove")["value"], true);
  EXPECT_FALSE(fs::exists(steam_play));
  EXPECT_EQ(app.call("steam_status")["value"]["added"], 0);
}

}  // namespace
}  // namespace tor
