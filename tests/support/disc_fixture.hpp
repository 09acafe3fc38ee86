#pragma once
// A stand-in host whose hdiutil attaches disc images, for the disc images' tests and those of
// their page JSON.
#include <filesystem>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "support/sample_disc.hpp"
#include "support/standin_host.hpp"
#include "support/temp_dir.hpp"

namespace tor::disc::fixtures {

namespace fs = std::filesystem;
using test::TempDir;

struct DiscFixture {
  TempDir home;
  platform::Host host = test::standin_host(home.path());
  DiscFixture() {
    // The stand-in hdiutil mounts where the launcher looks for volumes.
    host.env["TOR_VOLUMES"] = host.volumes_root.string();
  }
  fs::path image(const std::string& name = "Torvane 2.iso", test::SampleDiscOptions o = {}) {
    auto folder = home / ("src-" + name);
    test::make_sample_disc(folder, o);
    auto iso = home / name;
    test::write_file(iso, test::make_iso(folder));
    return iso;
  }
  std::vector<std::string> hdiutil_calls() {
    std::vector<std::string> out;
    for (auto& l : split(test::read_file(test::standin_state(host) / "hdiutil/calls.log"), '\n'))
      if (!l.empty()) out.push_back(l);
    return out;
  }
};

}  // namespace tor::disc::fixtures
