#include "setup/prereqs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include "settings/locations.hpp"
#include "settings/settings.hpp"
#include "support/sample_disc.hpp"
#include "support/standin_host.hpp"
#include "support/temp_dir.hpp"
#include "support/prereq_fixture.hpp"

namespace tor::setup {
namespace {

using fixtures::PrereqFixture;

namespace fs = std::filesystem;

TEST(Prereqs, CompleteBuildsNeedNoSpaceAndAnUnusablePortIsNoPort) {
  PrereqFixture f;
  f.port_file("build/BTUS40417/Torvane");
  f.port_file("build/BTUS40417/TorvaneRecomp");
  f.port_file("game/BTUS40417/EBOOT.elf");
  f.use_port();
  auto p = check_prereqs(f.host);
  EXPECT_EQ(p.needGb, 0u);
  EXPECT_TRUE(p.buildsOk);
  EXPECT_EQ(f.row(p, "disk")->key, "diskEnough");
  EXPECT_EQ(f.row(p, "rebuild")->key, "rebuildElsewhere");
  EXPECT_EQ(f.row(p, "builds")->path, f.port);

  PrereqFixture g;
  fs::create_directories(g.port / "docs");
  g.use_port();
  auto q = check_prereqs(g.host);
  EXPECT_EQ(g.row(q, "rebuild")->key, "noSources");
  EXPECT_EQ(g.row(q, "builds"), nullptr);
}

TEST(Prereqs, CommandLineToolsInstaller) {
  PrereqFixture f;
  EXPECT_FALSE(clt_installed(f.host));
  ASSERT_TRUE(open_clt_installer(f.host));
  bool installed = false;
  for (int i = 0; i < 300 && !installed; ++i) {
    installed = clt_installed(f.host);
    if (!installed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(installed);
  EXPECT_EQ(check_prereqs(f.host).checks.front().key, "cltOk");

  auto none = f.host;
  none.env["PATH"] = f.home.path().string();
  auto r = open_clt_installer(none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "xcode-select: No such file or directory");
}

// The folder xcode-select names counts only with working tools in it: a macOS upgrade can leave
// the folder without xcrun, or an xcrun that finds nothing.
TEST(Prereqs, CommandLineToolsFolderWithoutWorkingXcrunIsBroken) {
  PrereqFixture f;
  const fs::path dir = test::standin_state(f.host) / "CommandLineTools";
  struct Case {
    const char* name;
    std::function<void()> lay_out;
    bool installed;
  };
  const Case cases[] = {
      {"no xcrun", [&] { fs::create_directories(dir / "usr/bin"); }, false},
      {"xcrun finds nothing",
       [&] {
         test::install_standin_clt(f.host);
         f.host.env["TOR_STANDIN_XCRUN_FAIL"] = "1";
       },
       false},
      {"healthy", [&] { f.host.env.erase("TOR_STANDIN_XCRUN_FAIL"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.lay_out();
    EXPECT_EQ(clt_installed(f.host), c.installed);
    const auto p = check_prereqs(f.host);
    EXPECT_EQ(p.clt, c.installed);
    const auto& row = p.checks.front();
    EXPECT_EQ(row.key, c.installed ? "cltOk" : "cltBroken");
    if (!c.installed) {
      EXPECT_EQ(row.level, "fail");
      EXPECT_EQ(row.path, dir);
      EXPECT_NE(row.message.find("xcode-select --install"), std::string::npos) << row.message;
    }
  }
}

}  // namespace
}  // namespace tor::setup
