#include "updates/updates.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/page_json.hpp"
#include "common/slot.hpp"
#include "app/commands.hpp"
#include "config/build.hpp"
#include "platform/process.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"
#include "support/standin_host.hpp"
#include "support/standin_port.hpp"
#include "support/temp_dir.hpp"

namespace tor::updates {
namespace {

using app::to_json;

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
  EXPECT_EQ(*parse_version("0.2.1-beta"), *parse_version("0.2.1"));
}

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

TEST(Updates, SourcesAgainstARealUpstream) {
  Checkout c;
  ASSERT_TRUE(test::commit_file(c.other, "port/a.txt", "upstream\n", "Upstream work"));
  ASSERT_TRUE(test::run_git(c.other, {"push", "-q", "origin", "main"}));
  ASSERT_TRUE(test::commit_file(c.port, "notes.txt", "mine\n", "Local work"));
  test::write_file(c.port / "tools/rebuild.sh", "#!/bin/sh\n# changed\n");

  auto offline = sources(c.host, c.port, false);
  EXPECT_TRUE(offline.git);
  EXPECT_EQ(offline.branch, "main");
  EXPECT_EQ(offline.subject, "Local work");
  EXPECT_EQ(offline.commit.size(), 7u);
  EXPECT_GT(offline.commitTime, 0);
  EXPECT_EQ(offline.upstream, "origin/main");
  EXPECT_EQ(offline.ahead, 1);
  EXPECT_EQ(offline.behind, 0) << "offline never fetches";
  EXPECT_EQ(offline.dirty, 1);
  EXPECT_FALSE(offline.fetched);

  auto online = sources(c.host, c.port, true);
  EXPECT_TRUE(online.fetched);
  EXPECT_EQ(online.error, std::nullopt);
  EXPECT_EQ(online.behind, 1);
  EXPECT_EQ(online.ahead, 1);

  // A fetch that fails says why in the answer.
  ASSERT_TRUE(
      test::run_git(c.port, {"remote", "set-url", "origin", (c.home / "gone.git").string()}));
  auto failed = sources(c.host, c.port, true);
  EXPECT_FALSE(failed.fetched);
  ASSERT_TRUE(failed.error);
  // The last line of git's own complaint.
  EXPECT_EQ(*failed.error, "and the repository exists.");
  EXPECT_EQ(failed.behind, 1);

  // A branch without upstream: nothing to compare, nothing fetched.
  ASSERT_TRUE(test::run_git(c.port, {"checkout", "-q", "-b", "topic"}));
  auto topic = sources(c.host, c.port, true);
  EXPECT_EQ(topic.branch, "topic");
  EXPECT_EQ(topic.upstream, std::nullopt);
  EXPECT_FALSE(topic.fetched);
  EXPECT_EQ(topic.error, std::nullopt);
  EXPECT_EQ(topic.behind + topic.ahead, 0);

  auto none = sources(c.host, c.home / "not-a-checkout", true);
  EXPECT_EQ(to_json(none), to_json(Sources{}));
}

TEST(Updates, AnUpstreamNamedWithSlashesFetchesItsRemote) {
  Checkout c;
  ASSERT_TRUE(test::run_git(c.other, {"push", "-q", "origin", "main:feature/x"}));
  ASSERT_TRUE(test::run_git(c.port, {"fetch", "-q", "origin"}));
  ASSERT_TRUE(test::run_git(c.port, {"checkout", "-q", "-b", "fx", "--track", "origin/feature/x"}));
  ASSERT_TRUE(test::commit_file(c.other, "tools/b", "b\n", "More"));
  ASSERT_TRUE(test::run_git(c.other, {"push", "-q", "origin", "HEAD:feature/x"}));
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
  std::filesystem::last_write_time(
      exe, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(100));
  uint64_t built = settings::resolve_builds(c.port).builtAt;

  auto info = check_updates(c.host, false);
  EXPECT_EQ(info.builtAt, built);
  EXPECT_FALSE(info.rebuildNeeded);
  c.commit_at(c.port, "docs/readme", now + 1000);
  EXPECT_FALSE(check_updates(c.host, false).rebuildNeeded);
  c.commit_at(c.port, "patches/p1", now + 2000);
  info = check_updates(c.host, false);
  EXPECT_TRUE(info.rebuildNeeded);
  EXPECT_EQ(info.sources.sourcesTime, now + 2000);
  EXPECT_EQ(info.app.current, config::version);
  EXPECT_EQ(info.app.latest, std::nullopt);
  EXPECT_FALSE(info.app.disabled);
}

// A loopback server standing in for the release API.
class ReleaseServer {
 public:
  ReleaseServer() {
    status.set(200);
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      path.set(req.path);
      accept.set(req.get_header_value("Accept"));
      agent.set(req.get_header_value("User-Agent"));
      res.status = status.get();
      res.set_content(body.get(), "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~ReleaseServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Set by the test and read by the server's threads, or the other way round.
  std::atomic<int> requests{0};
  Slot<int> status;
  Slot<std::string> body;
  Slot<std::string> path, accept, agent;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(Updates, TheReleaseCheck) {
  test::TempDir home;
  auto host = test::standin_host(home.path());
  ReleaseServer server;
  host.env["TOR_RELEASES_API"] = server.url() + "/";
  host.env.erase("TOR_NO_UPDATE_CHECK");

  std::string long_notes;
  for (int i = 0; i < 4100; ++i) long_notes += "\xc3\xa9";  // é, two bytes each
  server.body.set(
      json({{"tag_name", "v0.3.0"}, {"html_url", "https://example.invalid/r"}, {"body", long_notes}})
          .dump());
  auto a = check_app(host, "0.2.1");
  EXPECT_EQ(server.path.get(), "/repos/" + std::string(config::releases_repo) + "/releases/latest");
  EXPECT_EQ(server.accept.get(), "application/vnd.github+json");
  EXPECT_EQ(server.agent.get(), "torvane2-launcher");
  EXPECT_EQ(a.latest, "v0.3.0");
  EXPECT_TRUE(a.newer);
  EXPECT_EQ(a.url, "https://example.invalid/r");
  ASSERT_TRUE(a.notes);
  EXPECT_EQ(a.notes->size(), 8000u);
  EXPECT_EQ(a.error, std::nullopt);

  struct Case {
    int status;
    std::string body;
    bool newer;
    std::optional<std::string> latest;
    std::string error;  // empty: none; otherwise the start of the error
  };
  const Case cases[] = {
      {200, R"({"tag_name": "0.2.1-beta"})", false, "0.2.1-beta", ""},
      {200, R"({"tag_name": "nightly-5"})", false, "nightly-5", ""},
      {200, R"({"tag_name": ""})", false, std::nullopt, ""},
      {404, R"({"message": "Not Found"})", false, std::nullopt, "no release yet"},
      {500, "oops", false, std::nullopt, "curl: (22)"},
      {200, "<html>not json</html>", false, std::nullopt, "[json.exception.parse_error"},
  };
  for (const auto& c : cases) {
    server.status.set(c.status);
    server.body.set(c.body);
    auto r = check_app(host, "0.2.1");
    EXPECT_EQ(r.newer, c.newer) << c.body;
    EXPECT_EQ(r.latest, c.latest) << c.body;
    if (c.error.empty()) {
      EXPECT_EQ(r.error, std::nullopt) << c.body;
    } else {
      ASSERT_TRUE(r.error) << c.body;
      EXPECT_TRUE(r.error->starts_with(c.error)) << *r.error;
    }
  }

  // Switched off by the environment: no request at all.
  const std::pair<std::string, bool> switches[] = {
      {"0", false}, {"", false}, {"1", true}, {"yes", true}};
  for (const auto& [value, off] : switches) {
    host.env["TOR_NO_UPDATE_CHECK"] = value;
    int before = server.requests;
    auto r = check_app(host, "0.2.1");
    EXPECT_EQ(r.disabled, off) << value;
    EXPECT_EQ(server.requests - before, off ? 0 : 1) << value;
  }

  // Through the command: offline asks nothing of the server, online does.
  host.env.erase("TOR_NO_UPDATE_CHECK");
  app::AppState state;
  app::Context ctx{host, state};
  const auto* cmd = app::find_command("check_updates");
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->runs_as, app::RunsAs::blocking);
  int before = server.requests;
  auto off = cmd->handler(ctx, app::Args("check_updates", json{{"online", false}}));
  ASSERT_TRUE(off);
  EXPECT_EQ(server.requests, before);
  AppUpdate plain;
  plain.current = config::version;
  EXPECT_EQ((*off)["app"], to_json(plain));
  EXPECT_EQ((*off)["sources"]["git"], false);
  server.status.set(200);
  server.body.set(R"({"tag_name": "v99.0.0"})");
  auto on = cmd->handler(ctx, app::Args("check_updates", json{{"online", true}}));
  ASSERT_TRUE(on);
  EXPECT_EQ((*on)["app"]["newer"], true);
  EXPECT_EQ(server.requests, before + 1);
}

}  // namespace
}  // namespace tor::updates
