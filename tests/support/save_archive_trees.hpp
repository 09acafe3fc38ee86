#pragma once
// Save trees in a temporary folder for the archives' tests and those of their page JSON: import
// and export there, and check that nothing was left behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "formats/zipfile.hpp"
#include "saves/archives.hpp"
#include "saves/slots.hpp"
#include "support/save_slots.hpp"
#include "support/temp_dir.hpp"

namespace tor::saves::fixtures {

namespace fs = std::filesystem;
namespace zipfile = formats::zipfile;
using test::names_in;

// The archives' tests' clock.
constexpr uint64_t kNow = 1700000000;

struct Trees {
  test::TempDir root;
  Locations loc = test::save_locations_in(root.path());
  fs::path zip(const std::string& name) const { return root / name; }
  Result<Report> import(const std::vector<zipfile::Entry>& entries) {
    EXPECT_TRUE(zipfile::write(zip("in.zip"), entries));
    return import_zip(loc, zip("in.zip"), kNow);
  }
  // An export wrote nothing: no archive, not even a hidden one.
  void expect_no_archive() {
    for (const auto& n : names_in(root.path()))
      EXPECT_TRUE(n == "data" || n == "play" || n == "rpcs3") << n;
  }
  // Nothing was written anywhere but the port tree's slots and the backups.
  void expect_no_strays() {
    for (const auto& [rel, full] : walk(root.path())) {
      bool ok = rel.starts_with("play/dev_hdd0/home/00000001/savedata/BTUS40417-") ||
                rel.starts_with("data/save-backups/2") || rel.ends_with(".zip") ||
                rel.starts_with("export/");  // a test's own source folders
      EXPECT_TRUE(ok) << rel;
    }
    for (const auto& n : names_in(loc.backups)) EXPECT_FALSE(n.starts_with(".")) << n;
  }
};

}  // namespace tor::saves::fixtures
