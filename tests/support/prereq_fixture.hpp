#pragma once
// A stand-in machine for the prerequisites check, for its tests and those of its page JSON.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/settings.hpp"
#include "setup/prereqs.hpp"
#include "support/standin_host.hpp"
#include "support/temp_dir.hpp"

namespace tor::setup::fixtures {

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

}  // namespace tor::setup::fixtures
