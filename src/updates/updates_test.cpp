/*
 * Checks version parsing as a table, and the checkout logic against real git repositories. The
 * Checkout fixture supplies a port folder and a second clone that pushes to the same origin, so
 * new upstream commits can be made without the network. Build age is steered through file and
 * commit times instead of waiting.
 */
#include "updates/updates.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/guarded.hpp"
#include "config/build.hpp"
#include "platform/process.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"
#include "support/standin_host.hpp"
#include "support/standin_port.hpp"
#include "support/temp_dir.hpp"
#include "support/update_checkout.hpp"

namespace tor::updates {
namespace {

using fixtures::Checkout;

TEST(Updates, Versions) {
  const std::pair<std::string, std::optional<Version>> cases[] = {
      {"v0.3.0", Version{0, 3, 0}},
      {"0.2.1-beta", Version{0, 2, 1}},
      {"1.2", Version{1, 2, 0}},
      {" vv7+build.5 ", Version{7, 0, 0}},
      {"1.2.3.4", Version{1, 2, 3}},
      {"release-2", std::nullopt},
      {"", std::nullopt},
      {"1..2", std::nullopt},
      {"4294967296", std::nullopt},
      {"1.x", std::nullopt},
  };
  for (const auto& [text, v] : cases) EXPECT_EQ(parse_version(text), v) << text;
  EXPECT_GT(*parse_version("v0.3.0"), *parse_version("0.2.1"));
  // The suffix is dropped, so a beta and its final release compare as equal.
  EXPECT_EQ(*parse_version("0.2.1-beta"), *parse_version("0.2.1"));
}

TEST(Updates, AnUpstreamNamedWithSlashesFetchesItsRemote) {
  Checkout c;
  ASSERT_TRUE(test::run_git(c.other, {"push", "-q", "origin", "main:feature/x"}));
  ASSERT_TRUE(test::run_git(c.port, {"fetch", "-q", "origin"}));
  ASSERT_TRUE(test::run_git(c.port, {"checkout", "-q", "-b", "fx", "--track", "origin/feature/x"}));
  ASSERT_TRUE(test::commit_file(c.other, "tools/b", "b\n", "More"));
  ASSERT_TRUE(test::run_git(c.other, {"push", "-q", "origin", "HEAD:feature/x"}));
  // The port has not seen the second push yet. It is 1 behind only if the fetch went to "origin",
  // the part before the first slash, and not to "origin/feature".
  auto s = sources(c.host, c.port, true);
  EXPECT_EQ(s.upstream, "origin/feature/x");
  EXPECT_TRUE(s.fetched);
  EXPECT_EQ(s.behind, 1);
}

TEST(Updates, RebuildNeededOnlyForCommitsToTheBuildsSources) {
  Checkout c;
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  std::filesystem::path exe = c.port / "build/BTUS40417/TorvaneRecomp";
  test::write_file(exe, "built");
  // Dated 100 seconds ahead so that the build is newer than the fixture's fresh commits. The later
  // commits at 1000 and 2000 seconds are then clearly newer than the build.
  std::filesystem::last_write_time(
      exe, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(100));
  uint64_t built = settings::resolve_builds(c.port).builtAt;

  auto info = check_updates(c.host, false);
  EXPECT_EQ(info.builtAt, built);
  EXPECT_FALSE(info.rebuildNeeded);
  // Newer than the build, but outside the folders that feed sourcesTime.
  c.commit_at(c.port, "docs/readme", now + 1000);
  EXPECT_FALSE(check_updates(c.host, false).rebuildNeeded);
  c.commit_at(c.port, "patches/p1", now + 2000);
  info = check_updates(c.host, false);
  EXPECT_TRUE(info.rebuildNeeded);
  EXPECT_EQ(info.sources.sourcesTime, now + 2000);
  // Offline the release check does not run, so only the current version is filled in.
  EXPECT_EQ(info.app.current, config::version);
  EXPECT_EQ(info.app.latest, std::nullopt);
  EXPECT_FALSE(info.app.disabled);
}

}  // namespace
}  // namespace tor::updates
