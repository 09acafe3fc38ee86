// The update check command, offline and against a release server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/commands.hpp"
#include "app/dispatch.hpp"
#include "app/page_json.hpp"
#include "app/state.hpp"
#include "common/guarded.hpp"
#include "config/build.hpp"
#include "platform/process.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"
#include "support/standin_host.hpp"
#include "support/standin_port.hpp"
#include "support/temp_dir.hpp"
#include "updates/updates.hpp"

namespace tor::updates {
namespace {

using app::to_json;

// A loopback server standing in for the release API.
class ReleaseServer {
 public:
  // The system picks a free port, which is known before the thread starts; the loop then holds the
  // constructor until the server runs, so a test can use url() straight away.
  ReleaseServer() {
    status.set(200);
    // The pattern matches any path, so a wrong address still gets an answer and shows up in
    // `path`, not as a failed request.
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
  // stop() makes the listening call return; without it the join would wait for ever, and
  // destroying a thread that was not joined ends the process.
  ~ReleaseServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Set by the test and read by the server's threads, or the other way round.
  std::atomic<int> requests{0};
  Guarded<int> status;
  Guarded<std::string> body;
  Guarded<std::string> path, accept, agent;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(Updates, TheReleaseCheck) {
  test::TempDir home;
  auto host = test::standin_host(home.path());
  ReleaseServer server;
  // The trailing slash tests how the address is joined: the path seen below starts with a single
  // slash.
  host.env["TOR_RELEASES_API"] = server.url() + "/";
  // A value such as "1" would switch the check off and no request would arrive.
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
  // The leading v of the tag does not upset the comparison: v0.3.0 is newer than 0.2.1.
  EXPECT_TRUE(a.newer);
  EXPECT_EQ(a.url, "https://example.invalid/r");
  ASSERT_TRUE(a.notes);
  // 4100 characters of two bytes are 8200 bytes; the 8000 that are kept make 4000 whole
  // characters.
  EXPECT_EQ(a.notes->size(), 8000u);
  EXPECT_EQ(a.error, std::nullopt);

  struct Case {
    int status;
    std::string body;
    bool newer;
    std::optional<std::string> latest;
    std::string error;  // empty: none; otherwise the start of the error
  };
  // A beta of the running version and a tag that is no version are reported but not newer, and an
  // empty tag counts as no release. A 404 has its own text; status 500 gives curl's error and a
  // bad body gives the JSON parser's.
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
      // Only the start is compared, because the rest of a curl or parser message can differ
      // between library versions.
      EXPECT_TRUE(r.error->starts_with(c.error)) << *r.error;
    }
  }

  // Switched off by the environment: no request at all.
  const std::pair<std::string, bool> switches[] = {
      {"0", false}, {"", false}, {"1", true}, {"yes", true}};
  // An unset switch, "0" and the empty text leave the check on; "1" and "yes" turn it off.
  for (const auto& [value, off] : switches) {
    host.env["TOR_NO_UPDATE_CHECK"] = value;
    // The counter runs on through the whole test, so only the difference tells what this call
    // sent.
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
  // The handler is called directly and runs on this thread, so the request counter can be read as
  // soon as it returns.
  auto off = cmd->handler(ctx, app::Args("check_updates", json{{"online", false}}));
  ASSERT_TRUE(off);
  EXPECT_EQ(server.requests, before);
  AppUpdate plain;
  plain.current = config::version;
  // Offline, the answer equals a default record with only `current` filled in: no latest release
  // and no error.
  EXPECT_EQ((*off)["app"], to_json(plain));
  EXPECT_EQ((*off)["sources"]["git"], false);
  server.status.set(200);
  // Far above the launcher's own version, so `newer` holds without tying the test to the current
  // number.
  server.body.set(R"({"tag_name": "v99.0.0"})");
  auto on = cmd->handler(ctx, app::Args("check_updates", json{{"online", true}}));
  ASSERT_TRUE(on);
  EXPECT_EQ((*on)["app"]["newer"], true);
  EXPECT_EQ(server.requests, before + 1);
}

}  // namespace
}  // namespace tor::updates
