#pragma once
// A Steam user folder on a stand-in host and a process that looks like a running Steam, for the
// shortcuts' tests and those of the Steam commands.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <variant>

#include "platform/process.hpp"
#include "steam/shortcuts.hpp"
#include "support/standin_host.hpp"
#include "support/temp_dir.hpp"

namespace tor::steam::fixtures {

using test::TempDir;

struct SteamFixture {
  TempDir home;
  platform::Host host = test::standin_host(home.path());
  User user;
  Target target = steam_target(host);
  SteamFixture() {
    user = {"1234", steam_folder(host) / "userdata/1234/config"};
    fs::create_directories(user.dir);
  }
  fs::path vdf() const { return user.dir / "shortcuts.vdf"; }
  std::string bytes() const { return test::read_file(vdf()); }
  vdf::List shortcuts() const {
    auto tree = vdf::parse(bytes());
    EXPECT_TRUE(tree) << tree.error();
    return std::get<vdf::List>(tree->find("shortcuts")->value);
  }
};

// A process named steam_osx that the stand-in pgrep sees as this test's Steam.
struct FakeSteam {
  platform::Child child;
  FakeSteam(const platform::Host& host, const fs::path& dir) {
    fs::create_directories(dir);
    fs::copy_file("/bin/sleep", dir / "steam_osx", fs::copy_options::overwrite_existing);
    platform::Command c;
    c.program = (dir / "steam_osx").string();
    c.args = {"60"};
    c.env = platform::Env::inherit(host);
    auto started = platform::spawn(c);
    EXPECT_TRUE(started) << started.error();
    if (started) child = std::move(started.value());
  }
  ~FakeSteam() {
    ::kill(child.pid(), SIGKILL);
    (void)child.wait();
  }
};

}  // namespace tor::steam::fixtures
