#include "setup/prereqs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "app/page_json.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"
#include "support/sample_disc.hpp"
#include "support/standin_host.hpp"
#include "support/temp_dir.hpp"

namespace tor::setup {
namespace {

using app::to_json;

namespace fs = std::filesystem;

struct PrereqFixture {
  test::TempDir home;
  platform::Host host = test::standin_host(home.path());
  fs::path port = home / "port";
  PrereqFixture() { host.system_root = home / "sys"; }

  void use_port() {
    settings::Settings s;
    s.portDir = port.string();
    ASSERT_TRUE(settings::write_settings(host, s));
  }
  void port_file(const std::string& rel) { test::write_file(port / rel, "x"); }
  void brew(const std::vector<std::string>& rels) {
    test::write_file(host.system_root / "opt/homebrew/bin/brew", "#!/bin/sh\n");
    for (const auto& r : rels) test::write_file(host.system_root / "opt/homebrew" / r, "x");
  }
  // A df on the tool path that reports this much free space (1K blocks, as `df -k` prints).
  void df(uint64_t free_gb) {
    test::write_file(home / "bin/df",
                     "#!/bin/sh\necho 'Filesystem 1024-blocks Used Available Capacity Mounted on'\n"
                     "echo '/dev/disk3s1 999999999 1 " +
                         std::to_string(free_gb << 20) + " 1% /'\n");
    ::chmod((home / "bin/df").c_str(), 0755);
    host.env["PATH"] = (home / "bin").string() + ":" + host.env["PATH"];
  }
  const CheckItem* row(const Prereqs& p, const std::string& name) {
    for (const auto& c : p.checks)
      if (c.name == name) return &c;
    return nullptr;
  }
};

TEST(Prereqs, BareMachine) {
  PrereqFixture f;
  f.df(100);
  auto p = check_prereqs(f.host);
  std::vector<std::string> names;
  for (const auto& c : p.checks) names.push_back(c.name + ":" + c.level + ":" + c.key);
  EXPECT_EQ(names, (std::vector<std::string>{"xcode-clt:fail:cltMissing", "deps:warn:depsLater",
                                             "rpcs3:fail:rpcs3Missing", "disc:fail:discMissing",
                                             "rebuild:warn:noSources", "disk:ok:diskNeed"}));
  EXPECT_EQ(f.row(p, "rebuild")->path, settings::src_dir(f.host));
  EXPECT_FALSE(p.ok);
  EXPECT_FALSE(p.sources);
  EXPECT_EQ(p.needGb, 6u);
  EXPECT_EQ(p.freeGb, 100u);
  PrereqFixture low;
  low.df(3);
  auto q = check_prereqs(low.host);
  ASSERT_TRUE(low.row(q, "disk"));
  EXPECT_EQ(low.row(q, "disk")->key, "diskLow");
  EXPECT_EQ(low.row(q, "disk")->message, "only 3 GB free; the install needs about 6 GB");
  auto j = to_json(p);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"supported", "clt", "checks", "ok", "deps", "bootstrap",
                                            "depsDir", "sources", "elfs", "decrypt", "disc",
                                            "buildsOk", "freeGb", "needGb"}));
  EXPECT_EQ(to_json(*f.row(p, "xcode-clt")),
            json({{"level", "fail"},
                  {"name", "xcode-clt"},
                  {"message", "not installed (Apple's installer: the compiler and git)"},
                  {"key", "cltMissing"},
                  {"vars", json::object()},
                  {"path", nullptr},
                  {"optional", false}}));
}

TEST(Prereqs, DependencyRows) {
  {
    PrereqFixture f;  // the port bootstraps its own dependencies later
    f.port_file("tools/rebuild.sh");
    f.port_file("tools/bootstrap_deps.sh");
    f.use_port();
    f.brew({"bin/cmake"});
    auto p = check_prereqs(f.host);
    EXPECT_EQ(f.row(p, "deps")->key, "depsLater");
    EXPECT_TRUE(p.bootstrap);
  }
  {
    PrereqFixture f;  // Homebrew without two of the packages
    f.port_file("tools/rebuild.sh");
    f.use_port();
    f.brew({"bin/cmake", "bin/ninja", "lib/libSDL2.dylib", "bin/spirv-cross", "bin/spirv-opt",
            "bin/python3.12"});
    auto p = check_prereqs(f.host);
    const CheckItem* d = f.row(p, "deps");
    EXPECT_EQ(d->key, "depsBrewMissing");
    EXPECT_EQ(d->level, "fail");
    EXPECT_EQ(d->message, "missing: brew install glslang ffmpeg");
    EXPECT_EQ(to_json(*d)["vars"], json({{"cmd", "brew install glslang ffmpeg"}}));
    EXPECT_FALSE(p.deps);
  }
  {
    PrereqFixture f;  // no Homebrew at all
    f.port_file("tools/rebuild.sh");
    f.use_port();
    auto p = check_prereqs(f.host);
    EXPECT_EQ(f.row(p, "deps")->key, "depsNoBrew");
    EXPECT_NE(f.row(p, "deps")->message.find("brew install cmake ninja sdl2 glslang spirv-cross "
                                              "spirv-tools ffmpeg python@3.12"),
              std::string::npos);
  }
  {
    PrereqFixture f;  // the own prefix is ready
    test::write_file(settings::deps_dir(f.host) / "manifest.txt", "x");
    test::write_file(settings::deps_dir(f.host) / "include/libavcodec/avcodec.h", "x");
    auto p = check_prereqs(f.host);
    EXPECT_EQ(f.row(p, "deps")->key, "depsOwn");
    EXPECT_EQ(f.row(p, "deps")->path, settings::deps_dir(f.host));
    EXPECT_TRUE(p.deps);
  }
}

TEST(Prereqs, DecryptedExecutableMakesRpcs3OptionalAndTheDiscOnlyNeededToPlay) {
  PrereqFixture f;
  f.port_file("tools/rebuild.sh");
  f.port_file("game/BTUS40417/EBOOT.elf");
  f.use_port();
  auto p = check_prereqs(f.host);
  EXPECT_EQ(f.row(p, "rpcs3")->key, "rpcs3NotNeededElf");
  EXPECT_TRUE(f.row(p, "rpcs3")->optional);
  EXPECT_EQ(f.row(p, "disc")->key, "discForPlay");
  EXPECT_EQ(f.row(p, "disc")->level, "warn");
  EXPECT_TRUE(p.elfs);
  EXPECT_TRUE(p.decrypt);
  EXPECT_EQ(f.row(p, "builds")->message,
            "missing: build/BTUS40417/Torvane, build/BTUS40417/TorvaneRecomp");

  test::write_file(f.host.system_root / "Applications/RPCS3.app/Contents/MacOS/rpcs3", "x");
  test::make_sample_disc(f.home / "disc");
  auto s = settings::load_settings_file(f.host);
  s.discPath = (f.home / "disc").string();
  ASSERT_TRUE(settings::write_settings(f.host, s));
  p = check_prereqs(f.host);
  EXPECT_EQ(f.row(p, "rpcs3")->level, "ok");
  EXPECT_TRUE(f.row(p, "rpcs3")->optional);
  EXPECT_EQ(f.row(p, "disc")->path, f.home / "disc");
  EXPECT_TRUE(p.disc);
}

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

TEST(Prereqs, NoDiskRowWhenFreeSpaceCannotBeMeasured) {
  PrereqFixture f;
  test::write_file(f.home / "bin/df", "#!/bin/sh\nexit 1\n");
  ::chmod((f.home / "bin/df").c_str(), 0755);
  f.host.env["PATH"] = (f.home / "bin").string() + ":" + f.host.env["PATH"];
  auto p = check_prereqs(f.host);
  EXPECT_EQ(f.row(p, "disk"), nullptr);
  EXPECT_TRUE(to_json(p)["freeGb"].is_null());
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
