// A rebuild as the page drives it: the real launcher with the browser shell, the stand-in port, a
// real zsh job in its own process group, and the events it streams back.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <condition_variable>
#include <thread>

#include "common/json.hpp"
#include "settings/locations.hpp"
#include "settings/settings.hpp"
#include "support/launcher_process.hpp"
#include "support/process_group.hpp"
#include "support/sample_disc.hpp"
#include "support/standin_port.hpp"
#include "support/temp_dir.hpp"

namespace tor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The server-sent events of /events, collected on a thread of their own.
class EventStream {
 public:
  EventStream(int port, const std::string& token) {
    thread_ = std::thread([this, port, token] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(120, 0);
      c.Get(("/events?token=" + token).c_str(), [this](const char* data, size_t n) {
        std::lock_guard<std::mutex> g(m_);
        buf_.append(data, n);
        for (size_t end; (end = buf_.find("\n\n")) != std::string::npos; buf_.erase(0, end + 2)) {
          std::string block = buf_.substr(0, end);
          if (block.starts_with(": connected")) connected_ = true;
          auto e = block.find("event: "), d = block.find("\ndata: ");
          if (e == 0 && d != std::string::npos)
            events_.emplace_back(block.substr(7, d - 7), json::parse(block.substr(d + 7)));
        }
        cv_.notify_all();
        return true;
      });
    });
  }
  ~EventStream() {
    if (thread_.joinable()) thread_.join();
  }
  bool wait_connected() {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, 10s, [&] { return connected_; });
  }
  // The payload of the first event of that name.
  std::optional<json> wait_for(const std::string& name, std::chrono::seconds limit = 60s) {
    std::unique_lock<std::mutex> lk(m_);
    std::optional<json> found;
    cv_.wait_for(lk, limit, [&] {
      for (const auto& [n, p] : events_)
        if (n == name) found = p;
      return found.has_value();
    });
    return found;
  }
  std::vector<std::pair<std::string, json>> events() {
    std::lock_guard<std::mutex> g(m_);
    return events_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::string buf_;
  bool connected_ = false;
  std::vector<std::pair<std::string, json>> events_;
  std::thread thread_;
};

class RebuildServe : public ::testing::Test {
 protected:
  void start_launcher(const std::map<std::string, std::string>& env,
                      const std::optional<fs::path>& disc = {}) {
    auto p = test::lay_out_standin_port(home / "port");
    ASSERT_TRUE(p.ok()) << p.error();
    port = *p;
    platform::Host h;
    h.env["HOME"] = home.path().string();
    settings::Settings s;
    s.portDir = port.string();
    if (disc) s.discPath = disc->string();
    ASSERT_TRUE(settings::write_settings(h, s).ok());
    auto served = test::serve_launcher(home.path(), {"--serve"}, env);
    ASSERT_TRUE(served) << "the launcher did not serve";
    launcher = std::move(*served);
    client = std::make_unique<httplib::Client>("127.0.0.1", launcher.port);
    client->set_read_timeout(20, 0);
    events = std::make_unique<EventStream>(launcher.port, launcher.token);
    ASSERT_TRUE(events->wait_connected());
  }
  void TearDown() override {
    if (launcher.child.pid() > 0) {
      platform::kill_tree(launcher.child.pid(), false);
      (void)launcher.child.wait();
    }
    events.reset();  // its connection ends with the launcher
  }
  json invoke(const std::string& command, const json& args) {
    auto r = client->Post(("/invoke/" + command).c_str(), {{"X-Launcher-Token", launcher.token}},
                          args.dump(), "application/json");
    if (!r) return nullptr;
    return json::parse(r->body, nullptr, false);
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& [n, p] : events->events())
      if (n == "rebuild-line") out.push_back(p.get<std::string>());
    return out;
  }

  test::TempDir home;
  fs::path port;
  test::Served launcher;
  std::unique_ptr<httplib::Client> client;
  std::unique_ptr<EventStream> events;
};

TEST_F(RebuildServe, FullRebuildStreamsAndBuildsTheGame) {
  // The remembered disc is where the build decrypts the game executable from.
  auto disc = home / "disc";
  test::make_sample_disc(disc);
  start_launcher({{"TOR_DEPS", (home / "deps").string()}}, disc);
  auto r = invoke("start_rebuild", {{"req", {{"steps", json::array()}, {"jobs", nullptr}}}});
  ASSERT_EQ(r, (json{{"ok", true}, {"value", nullptr}})) << r.dump();
  auto code = events->wait_for("rebuild-exit");
  ASSERT_TRUE(code) << ::testing::PrintToString(lines());
  EXPECT_EQ(*code, 0) << ::testing::PrintToString(lines());

  auto l = lines();
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l.front(), "$ cd " + port.string() + " && tools/rebuild.sh ");
  // No Homebrew here and an empty prefix: the port's bootstrap ran first.
  for (const char* want : {"==> deps", "==> toolkit", "==> decrypt", "==> build", "==> done"})
    EXPECT_NE(std::find(l.begin(), l.end(), want), l.end()) << want;
  EXPECT_EQ(events->events().back().first, "rebuild-exit");

  EXPECT_EQ(test::read_file(port / "game/BTUS40417/EBOOT.elf"),
            "\x7f" "ELF" + test::read_file(disc / "PS3_GAME/USRDIR/EBOOT.BIN"));
  auto builds = invoke("builds_at", {{"path", port.string()}});
  EXPECT_EQ(builds["value"]["ok"], true) << builds.dump();
  EXPECT_TRUE(settings::deps_ready(home / "deps"));
  // The slot is free again: the next rebuild starts.
  auto again = invoke("start_rebuild", {{"req", {{"steps", {"toolkit"}}}}});
  EXPECT_EQ(again["ok"], true) << again.dump();
}

TEST_F(RebuildServe, CancelStopsTheJobsWholeProcessGroup) {
  auto pidfile = home / "rebuild.pid";
  start_launcher({{"TOR_STANDIN_HANG_AT", "toolkit"}, {"TOR_STANDIN_PIDFILE", pidfile.string()}});
  ASSERT_EQ(invoke("start_rebuild", {{"req", {{"steps", {"toolkit"}}}}})["ok"], true);
  auto second = invoke("start_rebuild", {{"req", {{"steps", json::array()}}}});
  EXPECT_EQ(second, (json{{"ok", false}, {"error", "a rebuild is already running"}}));
  for (int i = 0; i < 200; ++i) {
    auto l = lines();
    if (std::find(l.begin(), l.end(), "==> toolkit") != l.end()) break;
    std::this_thread::sleep_for(50ms);
  }
  pid_t group = ::getpgid(std::stoi(test::read_file(pidfile)));
  ASSERT_GT(group, 0);
  EXPECT_NE(group, ::getpgid(launcher.child.pid()));  // the job leads a group of its own
  auto r = invoke("cancel_rebuild", json::object());
  EXPECT_EQ(r, (json{{"ok", true}, {"value", nullptr}}));
  auto code = events->wait_for("rebuild-exit", 10s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, -1);
  EXPECT_TRUE(test::wait_group_stopped(group)) << "the job's process group outlived the cancel";
  auto nothing = invoke("cancel_rebuild", json::object());
  EXPECT_EQ(nothing, (json{{"ok", true}, {"value", nullptr}}));
}

}  // namespace
}  // namespace tor
