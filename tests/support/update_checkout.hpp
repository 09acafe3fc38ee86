#pragma once
// A checkout of the stand-in port with a real upstream, for the update checks' tests and those
// of their page JSON.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/process.hpp"
#include "settings/settings.hpp"
#include "support/standin_host.hpp"
#include "support/standin_port.hpp"
#include "support/temp_dir.hpp"

namespace tor::updates::fixtures {

// A checkout with a real upstream: a bare repository as origin, and a second clone whose pushes
// put the upstream ahead.
struct Checkout {
  test::TempDir home;
  platform::Host host = test::standin_host(home.path());
  std::filesystem::path port = home / "work/port";
  std::filesystem::path bare = home / "origin.git";
  std::filesystem::path other = home / "other";

  Checkout() {
    auto laid = test::lay_out_standin_port(port, {.venv = false});
    EXPECT_TRUE(laid) << laid.error();
    EXPECT_TRUE(test::publish(port, bare));
    EXPECT_TRUE(test::run_git(home.path(), {"clone", "-q", bare.string(), other.string()}));
    settings::Settings s;
    s.portDir = port.string();
    EXPECT_TRUE(settings::write_settings(host, s));
  }
  // A commit at a given committer time (Unix seconds), touching one file.
  void commit_at(const std::filesystem::path& repo, const std::string& rel, int64_t when) {
    test::write_file(repo / rel, std::to_string(when) + "\n");
    ASSERT_TRUE(test::run_git(repo, {"add", "--", rel}));
    platform::Command c;
    c.program = "git";
    c.args = {
        "-C", repo.string(),          "-c",     "user.name=T", "-c", "user.email=t@localhost",
        "-c", "commit.gpgsign=false", "commit", "-q",          "-m", "at " + std::to_string(when)};
    c.env = platform::Env::inherit(host);
    c.env.set("GIT_COMMITTER_DATE", "@" + std::to_string(when) + " +0000");
    auto r = platform::run_capture(c, true);
    ASSERT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
  }
};

}  // namespace tor::updates::fixtures
