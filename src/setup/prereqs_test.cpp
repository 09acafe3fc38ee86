#include "setup/prereqs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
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

}  // namespace
}  // namespace tor::setup
